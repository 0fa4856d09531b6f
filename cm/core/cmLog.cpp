// The central manager's log settings and configuration object: the
// central-manager variants of the cluster's log keywords, so that its log is
// configured apart from the other daemons'.
#include <climits>
#include <cstdint>

#include "cm/core/cm.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfigCM.h"

namespace {

// The framework takes sizes as int: a larger configured size becomes the
// largest int, never its low bits (4 GiB would become 0, 3 GiB negative).
// The keywords take no negative size.
int clampToInt(int64_t value) {
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

ZvConfig *cm::allocateConfig() {
    return new ZvConfigCM;
}

void cm::form_logfilename(string &name) {
    ZvCluster *c = ZvConfig::this_cluster;
    name = c != nullptr ? c->get_cm_log() : string("");
}

// A copy in the framework's member: the cluster's text is replaced in place
// by a re-read, the copy only by the next call.
string &cm::get_debugflags() {
    ZvCluster *c = ZvConfig::this_cluster;
    debug_flags = c != nullptr ? c->get_cm_debug() : string("");
    return debug_flags;
}

int cm::get_max_log_size() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c != nullptr ? clampToInt(c->get_max_cm_log()) : 0;
}

int cm::get_max_logbuffer_size() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c != nullptr ? clampToInt(c->get_max_cm_logbuffer()) : 0;
}

int cm::get_trunc_on_open() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c != nullptr ? c->get_trunc_cm_log_on_open() : 0;
}
