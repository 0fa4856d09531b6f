/*
 * Leads from a user or group name to its record, and from there to one record per class that holds
 * ordered trees of steps. cm::do_get_user and cm::do_get_group find or make the outer record;
 * get_uclass and get_gclass do the same one level down. Each look-up leaves its place in a level
 * that the insert then uses, so nothing may change the tree between the two. The functions take no
 * lock themselves.
 */
#include "cm/ClassRec.h"

#include "cm/cm.h"
#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/util/CString.h"

// Members are built in declaration order, so each tree must stay declared before the path that is
// bound to it here.
ClassRec::ClassRec(const char *class_name)
    : name(class_name),
      waittree(32, step_prio_compare),
      waitpath(waittree),
      notqueuedtree(32, step_prio_compare),
      notqueuedpath(notqueuedtree) {}

void ClassRec::print_contents() {
    dprintfx(DBG_ALWAYS, "\t\tClass %s\n", name.c_str());
}

AuxClassRec::AuxClassRec(ClassRec *class_record, BT_compare step_order)
    : class_rec(class_record),
      user_rec(nullptr),
      steptree(32, step_order),
      steppath(steptree),
      notqueuedtree(32, step_order),
      notqueuedpath(notqueuedtree) {}

void AuxClassRec::initialize(UserRec *user) {
    user_rec = user;
}

namespace {

// A null user leaves user_rec null, which is how a group's record is told from a user's. The step
// order matters only when the record is made; a record found keeps the order it was built with.
template <class Owner>
AuxClassRec *findOrCreate(BTreePath<AuxClassRec, char> &path, ClassRec *class_record,
                          BT_compare step_order, Owner *user) {
    BT_Path::Level level;
    AuxClassRec *rec = path.locate_value(level, class_record->name.c_str(), nullptr);
    if (rec != nullptr) return rec;
    rec = new AuxClassRec(class_record, step_order);
    if (user != nullptr) rec->initialize(user);
    path.insert_element(level, rec);
    return rec;
}

template <class Rec>
void deleteAll(BTreePath<AuxClassRec, char> &path) {
    while (AuxClassRec *rec = path.locate_first()) {
        // The element leaves the tree before it is freed, so the index never holds a dangling
        // pointer; taking the first element each time ends the loop on an empty tree.
        path.delete_element();
        delete rec;
    }
}

template <class Rec>
Rec *findOrCreateRecord(BTreePath<Rec, char> &path, const char *name) {
    BT_Path::Level level;
    Rec *rec = path.locate_value(level, name, nullptr);
    if (rec != nullptr) return rec;
    rec = new Rec(name);
    path.insert_element(level, rec);
    return rec;
}

}  // namespace

UserRec::UserRec(const char *user_name)
    : name(user_name),
      steps_running(USED_CONNOTATION),
      uclasstree(32, auxclass_name_compare),
      uclasspath(uclasstree) {}

// The body runs before the members are destroyed, so uclasspath can still be walked here.
UserRec::~UserRec() {
    deleteAll<UserRec>(uclasspath);
}

AuxClassRec *UserRec::get_uclass(ClassRec *class_record) {
    return findOrCreate(uclasspath, class_record, step_uprio_compare, this);
}

GroupRec::GroupRec(const char *group_name)
    : name(group_name),
      steps_running(USED_CONNOTATION),
      gclasstree(32, auxclass_name_compare),
      gclasspath(gclasstree) {}

GroupRec::~GroupRec() {
    deleteAll<GroupRec>(gclasspath);
}

AuxClassRec *GroupRec::get_gclass(ClassRec *class_record) {
    // Owner cannot be deduced from nullptr, so it is spelled out.
    return findOrCreate<UserRec>(gclasspath, class_record, step_prio_compare, nullptr);
}

UserRec *cm::do_get_user(const char *user_name) {
    return findOrCreateRecord(userpath, user_name);
}

GroupRec *cm::do_get_group(const char *group_name) {
    return findOrCreateRecord(grouppath, group_name);
}

int class_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<ClassRec *>(in_tree)->name.c_str(), static_cast<const char *>(name));
}

int user_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<UserRec *>(in_tree)->name.c_str(), static_cast<const char *>(name));
}

int group_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<GroupRec *>(in_tree)->name.c_str(), static_cast<const char *>(name));
}

// The key is read through class_rec, so the class record must outlive this entry and keep its name
// while the entry is in a tree.
int auxclass_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<AuxClassRec *>(in_tree)->class_rec->name.c_str(),
                   static_cast<const char *>(name));
}
