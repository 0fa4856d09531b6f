/*
 * Gives the shared owner record its group form: the texts, stanza type and flag in GROUP_KIND, the
 * limits of the group stanza, and an index by class name of group-in-class records that get_gclass
 * fills on demand.
 */
#include "cm/queue/GroupRec.h"

#include "cm/queue/AuxClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvGroup.h"
#include "lib/util/CString.h"

namespace {

const OwnerKind GROUP_KIND = {"group",       "Group",
                              "GroupRec",    "GroupRec::GroupRec(char*)",
                              "cm/GroupRec", " ",
                              ",",           "No storage for creation of gclass.",
                              ZV_GroupType,  GroupRec::GROUP_MAX_QUEUED};

}  // namespace

GroupRec::GroupRec(const char *group_name)
    : OwnerRec(group_name, GROUP_KIND),
      gclasstree(32, auxclass_name_compare),
      gclasspath(gclasstree) {
    read_limits<ZvGroup>();
}

GroupRec::~GroupRec() {
    // This must happen here, since gclasspath is gone by the time the base destructor runs.
    delete_class_records(gclasspath);
}

AuxClassRec *GroupRec::get_gclass(ClassRec *cls) {
    return class_record(gclasspath, cls, step_prio_compare, nullptr);
}

int group_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<GroupRec *>(in_tree)->name, static_cast<const char *>(name));
}
