/*
 * Rewrites a reservation id in place to host.number.r, with an optional occurrence kept at the
 * end, and leaves it untouched when it returns -1.
 */
#include "lib/api/ReservationId.h"

#include <unistd.h>

#include <string>

#include "lib/api/ProcId.h"

namespace {

bool number(const std::string &text) {
    // Nine digits at most fit a 32-bit int, and refusing a leading zero leaves each number one
    // spelling.
    if (text.empty() || text.size() > 9 || text[0] == '0') return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool endsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string localHost() {
    if (OfficialHostname[0] != '\0') return OfficialHostname;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

int formFullRid(string &id) {
    std::string core = id.c_str();
    std::string occurrence;
    // With "h.12.r.3", the last part is a number behind ".r", so ".3" is set aside as the
    // occurrence and "h.12.r" goes on. In "h.12" the 12 has no ".r" before it and stays the
    // reservation number.
    size_t last = core.rfind('.');
    if (last != std::string::npos && number(core.substr(last + 1)) &&
        endsWith(core.substr(0, last), ".r")) {
        occurrence = core.substr(last);
        core.resize(last);
    }
    if (endsWith(core, ".r")) core.resize(core.size() - 2);
    std::string host;
    std::string rid = core;
    last = core.rfind('.');
    if (last != std::string::npos) {
        host = core.substr(0, last);
        rid = core.substr(last + 1);
        if (host.empty()) return -1;
    } else {
        host = localHost();
        if (host.empty()) return -1;
    }
    if (!number(rid)) return -1;
    string canonical(host.c_str());
    adjustHostName(canonical);
    std::string full = std::string(canonical.c_str()) + "." + rid + ".r" + occurrence;
    id = full.c_str();
    return 0;
}
