// Who may use a class and the class's consumable-resource maxima.
#include <string>

#include "lib/config/ZvClass.h"
#include "lib/config/ZvConfig.h"
#include "lib/job/ConsumableStatement.h"
#include "lib/util/CString.h"

namespace {

bool names(const Vector<string> &list, const char *who) {
    for (int i = 0; i < list.size(); i++)
        if (list[i] == who) return true;
    return false;
}

// Not excluded and, when the include list has names, included.
int admits(const char *class_name, const char *who, bool group) {
    // Missing names and unknown classes answer 0, so access is refused rather than assumed.
    if (who == nullptr || class_name == nullptr) return 0;
    ZvConfig *s = ZvConfig::get_stanza(class_name, ZV_ClassType);
    if (s == nullptr) return 0;
    const auto *c = static_cast<const ZvClass *>(s);
    const Vector<string> &include = group ? c->get_include_groups() : c->get_include_users();
    const Vector<string> &exclude = group ? c->get_exclude_groups() : c->get_exclude_users();
    // Exclusion wins over inclusion: someone on both lists is refused, and with both lists empty
    // everyone is admitted.
    const int ok = !names(exclude, who) && (include.size() == 0 || names(include, who)) ? 1 : 0;
    // Released only now, because the lists above were read from the stanza.
    s->rel_ref("parse_in_class");
    return ok;
}

}  // namespace

int parse_user_in_class(const char *user, const char *class_name) {
    return admits(class_name, user, false);
}

int parse_group_in_class(const char *group, const char *class_name) {
    return admits(class_name, group, true);
}

// Returns false and leaves amount unchanged when no usable item has the name; otherwise the first
// match decides.
bool ZvClass::maxResource(bool node_level, const char *name, uint64_t &amount) const {
    const Vector<string> &items = node_level ? get_max_node_resources() : get_max_resources();
    for (int i = 0; i < items.size(); i++) {
        ConsumableEntries one;
        // An item that does not parse to exactly one unflagged name with a valid amount is passed
        // over, and the search goes on.
        if (ParseConsumableResourceNameCount(items[i].c_str(), one) != CONSUMABLE_PARSED ||
            one.names.size() != 1 || one.name_flags[0] != 0 ||
            (one.amount_flags[0] & CONSUMABLE_AMOUNT_INVALID) != 0)
            continue;
        if (strcasecmpx(one.names[0].c_str(), name) != 0) continue;
        amount = static_cast<uint64_t>(one.amounts[0]);
        return true;
    }
    return false;
}
