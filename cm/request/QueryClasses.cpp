/*
 * Works out, for each class asked for, the maximum slots, the free slots and the constraint bits,
 * and sends them as parallel vectors. act picks one of two sources: the class records on the
 * scale-across main cluster, otherwise addMachines, which feeds AddMachineClasses one machine at a
 * time. Both reach the vectors through indexOf, which keeps them aligned. On the machine path
 * locks nest as MachineSync, machine, classpath.
 */
#include "cm/request/QueryClasses.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/Scheduler.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMachine.h"
#include "lib/config/ZvRunpolicy.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {

// A negative starter limit limits nothing.
int limitOf(int configured) {
    // INT_MAX spares the later comparisons a special case: the smaller of limit and class slots is
    // then the class slots.
    return configured < 0 ? INT_MAX : configured;
}

// In these states a machine's slots still count towards the maximum, but none of them is free.
bool drainedState(const string &state) {
    return state == "Drain" || state == "Suspend" || state == "Flush";
}

bool holdAndDefer() {
    cm *c = cm::thecm;
    return c != nullptr && c->the_scheduler != nullptr &&
           c->the_scheduler->internal_scheduler == HOLD_AND_DEFER_ALGO;
}

// A class whose running steps have reached its maximum, or whose maximum is
// 0, has no free slot. Expects classpath's lock held.
bool maxStepsReached(const ClassRec *c) {
    // With a maximum of 5, the fifth running step closes the class; a negative maximum never does.
    return c->max_steps_running == 0 ||
           (c->max_steps_running > 0 && c->steps_running.getReal() >= c->max_steps_running);
}

}  // namespace

QueryClassesInboundTransaction::QueryClassesInboundTransaction(ZvStream &s, Machine *m)
    : UserCommand(s, m),
      class_names(0, 5),
      free_slots(0, 5),
      maximum_slots(0, 5),
      constraints(0, 5) {}

QueryClassesInboundTransaction::~QueryClassesInboundTransaction() {}

// Returns 1 even when decoding fails, so that act still runs and can send the ending integer.
int QueryClassesInboundTransaction::readRequest() {
    dprintfx(DBG_DETAIL, "Got Query classes command\n");
    dprintfx(DBG_TRANSACTION, "@@@ QueryClasses\n");
    record = std::make_unique<QueryParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    decoded = Element::route_decode(*stream, e) != 0;
    if (!decoded) dprintfx(DBG_ALWAYS, "QueryClasses cannot receive QueryParms.\n");
    return 1;
}

// Without the QUERY_CLASS bit each class is reported; with the bit and an empty class list, none
// is.
bool QueryClassesInboundTransaction::wanted(const char *name) const {
    if (!(CmdT & QUERY_CLASS)) return true;
    for (int i = 0; i < CmdClassList.size(); i++)
        if (strcmpx(CmdClassList[i].c_str(), name) == 0) return true;
    return false;
}

// Appends to all four vectors together, which is what keeps one index valid for all of them.
int QueryClassesInboundTransaction::indexOf(const char *name, uint64_t flags, const char *label) {
    for (int i = 0; i < class_names.size(); i++)
        if (strcmpx(class_names[i].c_str(), name) == 0) return i;
    class_names.insert(string(name));
    free_slots.insert(0);
    maximum_slots.insert(0);
    constraints.insert(0);
    dprintfx(flags, "%sQueryClasses: %s added to class_names\n", label, name);
    return class_names.size() - 1;
}

// A machine that is down, or has no run policy or no classes in it, adds nothing, so a class
// offered only there does not appear in the answer.
void QueryClassesInboundTransaction::AddMachineClasses(cmMachine *m) {
    ZvRunpolicy *policy = m->getCurrentRunpolicy();
    if (m->get_startd_state() == "Down" || policy == nullptr || policy->runclassCount() == 0)
        return;
    bool machine_drained = drainedState(m->get_startd_state());
    // Data stage tasks have their own count and their own starter limit, kept apart from those of
    // ordinary tasks.
    int used = 0, dstg_used = m->dstg_tasks_running.getReal();
    // The hold-and-defer scheduler keeps no task counts of its own: the
    // startd's report of its starters in use stands for them.
    if (holdAndDefer())
        used = policy->starters_in_use();
    else
        used = m->tasks_running.getReal();
    int limit = limitOf(policy->get_max_starters());
    int dstg_limit = limitOf(policy->get_dstg_max_starters());
    cm *process = cm::thecm;
    for (int i = 0; i < policy->runclassCount(); i++) {
        ZvRunclass &rc = policy->runclassAt(i);
        const char *name = rc.get_name().c_str();
        if (!wanted(name)) continue;
        int slots = rc.get_max();
        // A class without a run record on this machine counts as having nothing running, and as an
        // ordinary class rather than a data stage one.
        RunClassRec *run = m->runclasspath.locate_value(name, nullptr);
        int running = run != nullptr ? run->_count.getReal() : 0;
        bool dstg = run != nullptr && run->class_rec != nullptr && run->class_rec->data_stage;
        int in_force = dstg ? dstg_limit : limit;
        int in_use = dstg ? dstg_used : used;
        bool full = in_force <= in_use;
        // Example: a limit of 4, a class maximum of 6, one task in use and one of this class
        // running. The limit is below the slots, so c starts as 3; 6 - 1 leaves 5 free slots, but
        // room is 4 - 1 = 3. The machine adds 3 free slots, a maximum of 4 and constraints 3.
        int c = in_force < slots ? STARTERS_LIMIT_FREE | STARTERS_BELOW_SLOTS : 0;
        int free = 0;
        // Draining alone sets no constraint bit; the bit is added only when the starter limit is
        // also used up.
        if ((rc.get_state() & ZvRunclass::DRAINED) || machine_drained || full) {
            if (full) c |= STARTERS_LIMIT_FREE;
        } else {
            free = std::max(slots - running, 0);
            int room = in_force - in_use;
            if (room < 0) {
                room = 0;
                c |= STARTERS_LIMIT_FREE;
            } else if (room < free || room == 0) {
                c |= STARTERS_LIMIT_FREE;
            }
            free = std::min(free, room);
        }
        if (process != nullptr) {
            // The class record is looked up and read under this lock only, and not used after its
            // release. A class at its step maximum loses the free slots computed above, however
            // much room the machine has.
            ZV_LOCK_READ(process->classpath.lock, "classpath");
            BT_Path::Level level;
            ClassRec *cls = process->classpath.do_find(level, name);
            if (cls != nullptr && maxStepsReached(cls)) {
                c |= MAX_STEPS_REACHED;
                free = 0;
                dprintfx(DBG_ALWAYS,
                         "QueryClasses: class %s: steps_running: %d ; max_steps_running: %d\n",
                         name, cls->steps_running.getReal(), std::max(cls->max_steps_running, 0));
            }
            ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
        }
        int at = indexOf(name, DBG_ALWAYS, "");
        // Free and maximum slots add up over the machines, while constraints are joined bit by
        // bit: a set bit means that at least one machine met that condition, not that all did.
        free_slots[at] += free;
        maximum_slots[at] += std::min(in_force, slots);
        constraints[at] |= c;
    }
}

// Figures are assigned, not added, since a class record already holds totals: a maximum of 10 with
// 4 tasks in use gives 6 free. A class at its step maximum keeps its maximum but reports 0 free.
void QueryClassesInboundTransaction::AddClusterClasses() {
    cm *process = cm::thecm;
    if (process == nullptr) return;
    ZV_LOCK_READ(process->classpath.lock, "classpath");
    BT_Path::Level level;
    for (ClassRec *cls = process->classpath.first(level); cls != nullptr;
         cls = process->classpath.next(level)) {
        if (!wanted(cls->name)) continue;
        int maximum = cls->max_total_tasks;
        int free = 0, c = 0;
        if (maxStepsReached(cls)) {
            c = MAX_STEPS_REACHED;
            dprintfx(DBG_DETAIL,
                     "SA: QueryClasses: class %s: steps_running: %d ; max_steps_running: %d\n",
                     cls->name, cls->steps_running.getReal(), cls->max_steps_running);
        } else {
            free = maximum - cls->cur_total_tasks.getReal();
        }
        int at = indexOf(cls->name, DBG_DETAIL, "SA: ");
        free_slots[at] = free;
        maximum_slots[at] = maximum;
        constraints[at] = c;
    }
    ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
}

// Gathers the machines first and visits them afterwards, holding MachineSync over both passes so
// the gathered pointers are used under the lock they were found under.
void QueryClassesInboundTransaction::addMachines() {
    std::vector<cmMachine *> current;
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr;
         p = Machine::machineNamePath.locate_next(level)) {
        // The path hands out void pointers, which dynamic_cast cannot take, hence the cast to
        // Machine first. Entries that are not a cmMachine are left out.
        auto *m = dynamic_cast<cmMachine *>(static_cast<Machine *>(p));
        if (m != nullptr && m->isCurrent()) current.push_back(m);
    }
    for (cmMachine *m : current) {
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        if (m->machine_flags & DAEMON_REPORTED) AddMachineClasses(m);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
}

void QueryClassesInboundTransaction::act() {
    std::unique_ptr<QueryParms> p = std::move(record);
    // Comes before the first failure exit, because those paths also write to the stream.
    stream->encode();
    if (!decoded) {
        send_ending_integer();
        return;
    }
    if (!initialize_for_usercommand(p.get())) {
        dprintfx(DBG_ALWAYS, "Error found processing Query command\n");
        send_ending_integer();
        return;
    }
    CmdClassList = p->class_list;
    CmdT = p->flag;
    // Stays in force for the vectors and the ending integer, and is set back to 0 at the end.
    stream->routeFlag(zv_route_word(ZV_XactCM, ZV_XactAPI, QueryClassesCmd));
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr && cluster->isScaleAcrossMain())
        AddClusterClasses();
    else
        addMachines();
    // The order on the wire is names, maximum, free, constraints, which is not the order of the
    // members; a reader has to follow it. A failed send is logged and the rest are still
    // attempted.
    if (!stream->route(class_names))
        dprintfx(DBG_ALWAYS, "QueryClasses: failed to send class_names\n");
    if (!stream->route(maximum_slots))
        dprintfx(DBG_ALWAYS, "QueryClasses: failed to send maximum_slots\n");
    if (!stream->route(free_slots))
        dprintfx(DBG_ALWAYS, "QueryClasses: failed to send free_slots\n");
    if (!stream->route(constraints))
        dprintfx(DBG_ALWAYS, "QueryClasses: failed to send constraints\n");
    send_ending_integer();
    stream->routeFlag(0);
}
