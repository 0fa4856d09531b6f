// The central manager's find-or-create look-ups of user and group records.
#include <new>

#include "cm/core/cm.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "lib/fwork/ZvExcept.h"

UserRec *cm::do_get_user(const char *name) {
    UserRec *rec = userpath.locate_value(name, nullptr);
    if (rec != nullptr) return rec;
    rec = new (std::nothrow) UserRec(name);
    if (rec == nullptr) {
        zvexcept_set("cm/Queues", __LINE__, 1);
        zvexcept("No storage for a user record.");
    }
    // The constructor looked nothing up here, so the cursor still stands
    // where the name belongs.
    userpath.insert_element(rec);
    return rec;
}

GroupRec *cm::do_get_group(const char *name) {
    GroupRec *rec = grouppath.locate_value(name, nullptr);
    if (rec != nullptr) return rec;
    rec = new (std::nothrow) GroupRec(name);
    if (rec == nullptr) {
        zvexcept_set("cm/Queues", __LINE__, 1);
        zvexcept("No storage for a group record.");
    }
    grouppath.insert_element(rec);
    return rec;
}
