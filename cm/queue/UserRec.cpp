/*
 * Fits the general OwnerRec to users: USER_KIND supplies its texts, configuration type and limit
 * flag, and uclasspath holds the user's records per class.
 */
#include "cm/queue/UserRec.h"

#include "cm/queue/AuxClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvUser.h"
#include "lib/util/CString.h"

namespace {

const OwnerKind USER_KIND = {"user",       "User",
                             "UserRec",    "UserRec::UserRec(char*)",
                             "cm/UserRec", ", ",
                             ":",          "No storage for a uclass.",
                             ZV_UserType,  UserRec::USER_MAX_QUEUED};

}  // namespace

UserRec::UserRec(const char *user_name)
    : OwnerRec(user_name, USER_KIND),
      uclasstree(32, auxclass_name_compare),
      uclasspath(uclasstree) {
    read_limits<ZvUser>();
}

UserRec::~UserRec() {
    // Runs before the members are destroyed, so the path and its tree still exist while the
    // records are deleted.
    delete_class_records(uclasspath);
}

AuxClassRec *UserRec::get_uclass(ClassRec *cls) {
    return class_record(uclasspath, cls, step_uprio_compare, this);
}

int user_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<UserRec *>(in_tree)->name, static_cast<const char *>(name));
}
