/*
 * Keeps the limits and the preempt and start rules of a class in line with the configuration, and
 * marks its waiting steps when a change affects them. The constructor reads only the stanza; the
 * rules follow once the record is in classpath, because reading them looks up other classes there.
 * Those look-ups move the shared cursor of classpath, so both readers put it back, which lets
 * reconfig run as a visitor during a walk. reconfig reads limits and rules again in place and
 * calls rescan_class when the master-node requirement flips.
 */
#include "cm/queue/ClassRec.h"

#include <cstdlib>
#include <cstring>

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvClass.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {

// An entry with this name gets a null record without counting as dangling, so a null record alone
// does not tell an unknown class from every class; the name stored at the same position does.
constexpr const char *ALL_CLASSES = "azavazudes";

// The class stanza of the name, else "default", referenced. The reading
// always supplies a "default" class stanza, so the end is only reached
// when that promise is broken.
ZvClass *classStanza(const char *name, const char *missing) {
    ZvConfig *s = ZvConfig::find_stanza(name, ZV_ClassType);
    if (s == nullptr) s = ZvConfig::get_stanza(ZvConfig::DEFAULT_NAME, ZV_ClassType);
    if (s == nullptr) {
        dprintfx(DBG_ALWAYS, "%s\n", missing);
        zvexcept_set("cm/ClassRec", __LINE__, 1);
        zvexcept("%s\n", missing);
    }
    return static_cast<ZvClass *>(s);
}

// Puts classpath's shared cursor back on the record, for a scan walking it.
void restoreCursor(ClassRec *rec) {
    // The look-up is made for its effect on the cursor, so its result is dropped.
    if (cm::thecm != nullptr) cm::thecm->classpath.do_find(rec->name);
}

}  // namespace

ClassRec::ClassRec(const char *class_name)
    : name(strdupx(class_name)),
      flags(0),
      data_stage(false),
      steps_running(USED_CONNOTATION),
      num_node_avail(FREE_CONNOTATION),
      num_init_avail(FREE_CONNOTATION),
      cur_total_tasks(USED_CONNOTATION),
      lowest_preemptor_class_index(0),
      max_steps_running(-1),
      max_top_dogs(-1),
      total_top_dogs(0),
      can_backfill(0),
      class_domain(0),
      max_total_tasks(-1),
      preempt_dangling_name(0),
      preempt_class(nullptr),
      startclass_dangling_name(0),
      start_class(nullptr),
      waittree(32, step_prio_compare, step_prio_key),
      waitpath(waittree),
      notqueuedtree(32, step_prio_compare, step_prio_key),
      notqueuedpath(notqueuedtree) {
    // The reference is held until the last limit has been read, and the rules are left to
    // readRules.
    ZvClass *stanza = classStanza(name, "ClassRec: Class stanza is NULL.");
    max_steps_running = stanza->get_max_steps_running();
    max_top_dogs = stanza->get_max_top_dogs();
    if (stanza->get_master_node_requirement()) flags |= CLASS_MASTER_NODE;
    data_stage = strcasecmpx(name, "data_stage") == 0;
    max_total_tasks = stanza->get_max_total_tasks();
    dprintfx(DBG_DETAIL, "Classrec %s, max_total_tasks = %d\n", name, max_total_tasks);
    stanza->rel_ref("ClassRec::ClassRec(char*)");
}

ClassRec::~ClassRec() {
    // Only the rule records go; the class records they point to are not owned and stay.
    delete preempt_class;
    delete start_class;
    free(name);
}

void ClassRec::print_contents() {
    dprintfx(DBG_ALWAYS, "\t\tClass %s\n", name);
}

void ClassRec::readPreemptClass() {
    ZvPreemptclass *rule =
        ZvConfig::this_cluster != nullptr ? ZvConfig::this_cluster->getPreemptclass(name) : nullptr;
    // The old rule is dropped before the new one is examined, so a class that no longer has a rule
    // ends with a null pointer and no dangling mark.
    preempt_dangling_name = 0;
    delete preempt_class;
    preempt_class = nullptr;
    if (rule == nullptr) return;
    PreemptClassRec *rec = new PreemptClassRec;
    for (int i = 0; i < rule->names.size(); i++) {
        const char *entry = rule->names[i].c_str();
        // A skipped entry leaves a gap in the priorities but not in the lists: for A, data_stage,
        // B the record holds A and B at positions 0 and 1 with priorities 0 and 2.
        if (strcasecmpx(entry, "data_stage") == 0) continue;
        rec->preemptable_classname.insert(string(entry));
        rec->preemption_type.insert(rule->types[i]);
        rec->preemption_method.insert(rule->methods[i]);
        rec->preemption_priority.insert(i);
        ClassRec *named = nullptr;
        if (strcasecmpx(entry, ALL_CLASSES) != 0) {
            // do_get makes a record for a class that has none yet, which reads the rules of that
            // class in turn. This record is already in classpath by then, so classes that name
            // each other do not recurse without end.
            named = cm::thecm != nullptr ? cm::thecm->classpath.do_get(entry) : nullptr;
            if (named == nullptr) preempt_dangling_name = 1;
        }
        rec->preemptable_classrec.insert(named);
    }
    delete rule;
    restoreCursor(this);
    // A rule that names only data_stage leaves no record, so a non-null preempt_class has at least
    // one entry.
    if (rec->preemptable_classname.size() == 0)
        delete rec;
    else
        preempt_class = rec;
}

void ClassRec::readStartClass() {
    ZvStartclass *rule =
        ZvConfig::this_cluster != nullptr ? ZvConfig::this_cluster->getCMStartclass(name) : nullptr;
    startclass_dangling_name = 0;
    delete start_class;
    start_class = nullptr;
    if (rule == nullptr) return;
    StartClassRec *rec = new StartClassRec;
    for (int i = 0; i < rule->names.size(); i++) {
        const char *entry = rule->names[i].c_str();
        rec->startclass_constraint_name.insert(string(entry));
        rec->startclass_constraint_val.insert(rule->numbers[i]);
        ClassRec *named = nullptr;
        if (strcasecmpx(entry, ALL_CLASSES) != 0) {
            // Unlike the preempt rule, this look-up only searches, so a class without a record
            // stays null and raises the dangling mark.
            named = cm::thecm != nullptr ? cm::thecm->classpath.do_find(entry) : nullptr;
            if (named == nullptr) startclass_dangling_name = 1;
        }
        rec->startclass_constraint_rec.insert(named);
    }
    for (int i = 0; i < rule->exceptions.size(); i++)
        rec->startclass_exception_name.insert(rule->exceptions[i]);
    delete rule;
    restoreCursor(this);
    // Exceptions alone do not keep the record; without a constraint the whole rule is dropped.
    if (rec->startclass_constraint_name.size() == 0)
        delete rec;
    else
        start_class = rec;
}

void ClassRec::reconfig(ClassRec *rec, void *a, void *b) {
    if (rec == nullptr || a != nullptr || b != nullptr) {
        zvexcept_set("cm/ClassRec", __LINE__, 1);
        zvexcept("Invalid entry to ClassRec::reconfig (%p %p %p).", static_cast<void *>(rec), a, b);
    }
    ZvClass *stanza = classStanza(rec->name, "ClassRec::reconfig: Class stanza is NULL.");
    rec->max_steps_running = stanza->get_max_steps_running();
    dprintfx(DBG_DETAIL, "ClassRec::reconfig:: class name = %s\n", rec->name);
    rec->preempt_dangling_name = 1;
    rec->startclass_dangling_name = 1;
    rec->max_top_dogs = stanza->get_max_top_dogs();
    rec->max_total_tasks = stanza->get_max_total_tasks();
    dprintfx(DBG_DETAIL, "Classrec::reconfig %s, max_total_tasks = %d\n", rec->name,
             rec->max_total_tasks);
    rec->readPreemptClass();
    rec->readStartClass();
    bool master_node = stanza->get_master_node_requirement() != 0;
    // Only a real difference gets here, so the exclusive or sets the bit to the new requirement
    // and leaves the others alone. When the requirement goes away, flags of 0x1 become 0x3 in
    // rescan_class and then 0x2.
    if (master_node != ((rec->flags & CLASS_MASTER_NODE) != 0)) {
        rec->rescan_class();
        rec->flags ^= CLASS_MASTER_NODE;
    }
    stanza->rel_ref("ClassRec::reconfig");
}

void ClassRec::set_scan_off(ClassRec *rec, void *a, void *b) {
    if (rec == nullptr || a != nullptr || b != nullptr) {
        zvexcept_set("cm/ClassRec", __LINE__, 1);
        zvexcept("Invalid entry to ClassRec::set_scan_off (%p %p %p).", static_cast<void *>(rec), a,
                 b);
    }
    rec->flags &= ~CLASS_RESCAN;
}

void ClassRec::rescan_class() {
    flags |= CLASS_RESCAN;
    BT_Path::Level level;
    // Each step's lock is released before the next step is sought, so no two are held by this loop
    // at once. Steps in notqueuedpath are not stamped.
    for (cmStep *s = waitpath.locate_first(level); s != nullptr; s = waitpath.locate_next(level)) {
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        s->step_stamp = cm::thecm->get_based_time();
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    }
}

int class_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<ClassRec *>(in_tree)->name, static_cast<const char *>(name));
}
