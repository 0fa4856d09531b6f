// The cycle's first pass: each step a migration order filed is given
// machines at the present time and its job-queue daemon is told to move it,
// or told why it cannot be moved.
#include <set>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/backfill/PlacedMachines.h"
#include "cm/core/cm.h"
#include "cm/daemon/CollectorCmdMigrateStart.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvMachine.h"
#include "lib/config/ZvNetworkUsage.h"
#include "lib/fwork/CkptUpdateTransactions.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/job/CkptUpdateData.h"
#include "lib/job/Job.h"
#include "lib/job/Node.h"
#include "lib/job/NodeMachineUsage.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/BitArray.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Empties the queue of steps ordered to migrate, one step at a time, under the queue's write lock
// and the step's own. For each step a stale map is rebuilt, the reservation checked and the
// migration nodes made; then schedule_step_migration looks for machines, assign_migration_step
// books them on the step and start_migration sends the order. The last two must run in that
// sequence, because the order is built from the machines the booking linked to the migration
// nodes. Trouble found before the booking becomes a message text, which failMigration sends before
// it clears the step's migration state.
const char *const PASS_FN = "void Hard::do_dispatching_migration(time_t&)";

// The longest host name a message carries.
constexpr size_t HOST_NAME_BOUND = 255;

// A host name of a migration order as it may appear in a line or a daemon's
// text: at most HOST_NAME_BOUND bytes, every byte outside printable ASCII
// shown as '?'.
string boundedHost(const string &name) {
    std::string out(name.c_str());
    if (out.size() > HOST_NAME_BOUND) out.resize(HOST_NAME_BOUND);
    // The lower bound 0x21 turns a blank into '?' too, so in blankList one host cannot look like
    // two. Bytes from 0x80 up are caught whether char is signed or not: as negative values they
    // fall below 0x21, as positive ones they exceed 0x7e.
    for (char &c : out)
        if (c < 0x21 || c > 0x7e) c = '?';
    return string(out.c_str());
}

// The names, each after one blank.
string blankList(const Vector<string> &names) {
    string out;
    for (int i = 0; i < names.size(); i++) {
        out += " ";
        out += boundedHost(names[i]);
    }
    return out;
}

// The job's job-queue daemon host, or empty.
string scheddHostOf(cmStep *step) {
    Job *job = step->job();
    return job != nullptr ? string(job->scheddHost().c_str()) : string();
}

// Tells the job's job-queue daemon the migration failed with message, then
// ends the step's migration. The caller holds the step's write lock.
void failMigration(cmStep *step, const string &message) {
    dprintfx(DBG_ALWAYS, "%s: %s", PASS_FN, message.c_str());
    // Among the numbered machines: MachineSync comes before the locks held.
    string host = scheddHostOf(step);
    cmMachine *schedd = cm::thecm->numberedMachine(host.c_str());
    if (schedd == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "%s Unable to send migrate startup failure transaction to host %s, machine "
                 "object not found.\n",
                 step->id(), boundedHost(host).c_str());
    } else {
        MigrateUpdateData *data = new MigrateUpdateData;
        data->step_id = step->id();
        data->event_code = MigrateUpdateData::MIGRATE_END;
        data->update_origin = MigrateUpdateData::UPDATE_FROM_CM;
        data->migrate_ret_code = MigrateUpdateData::MIGRATE_FAILED;
        data->message += message;
        auto *tx =
            new MigrateUpdateOutboundTransaction(data, OutboundTransAction::DEFAULT_RETRY_LIMIT);
        tx->origin(ZV_XactCM);
        tx->destination(ZV_XactSchedd);
        // This reference keeps the transaction alive across queueSchedd, whatever the queue does
        // with its own; it is dropped once a refusal has been logged.
        tx->get_ref(PASS_FN);
        if (!schedd->queueSchedd(tx))
            dprintfx(DBG_ALWAYS, "%s: The migrate update of step %s could not be queued for %s.\n",
                     PASS_FN, step->id(), boundedHost(host).c_str());
        tx->rel_ref(PASS_FN);
    }
    if (schedd != nullptr) schedd->rel_ref(PASS_FN);
    // Reached whether the update was queued, refused or had no machine to go to: a failed step
    // must keep neither its migration nodes nor its in-progress mark.
    step->clearMigrationNodes();
    step->taskMigrationInProgress(0);
}

// The node of the step whose machines the k-th migration node replaces:
// the k-th node holding a machine of the from list, as the migration nodes
// were made.
Node *replacedNode(cmStep *step, int k, const Vector<string> &from) {
    // seen counts only nodes that hold a listed machine. With nodes A, B and C of which B and C
    // hold one, k = 1 passes B, raising seen from 0 to 1, and returns C; k = 2 runs off the end
    // and gives null.
    int seen = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        bool holds = false;
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr && !holds; m = n->getNextMachine(mc))
            for (int i = 0; i < from.size() && !holds; i++)
                holds = Machine::nameCompare(m->name(), from[i].c_str()) == 0;
        if (holds && seen++ == k) return n;
    }
    return nullptr;
}

bool named(const Vector<string> &names, const char *name) {
    for (int i = 0; i < names.size(); i++)
        if (Machine::nameCompare(name, names[i].c_str()) == 0) return true;
    return false;
}

}  // namespace

// Drains the path from the front until it is empty or the time is up. The path's lock is held for
// the whole loop and each step's lock is taken inside it, so code that holds a step lock must not
// wait for the path's lock: the two threads could block each other for good.
void Hard::do_dispatching_migration(time_t &deadline) {
    cm *process = cm::thecm;
    dprintfx(DBG_TRANSACTION, "do_dispatching_migration: Entered\n");
    ZV_LOCK_WRITE(process->migrating_step_path.lock, "migrating_step_path.lock");
    int handled = 0;
    while (cmStep *step = process->migrating_step_path.first()) {
        // The pass takes its own reference before the step leaves the path and returns it after
        // the step's lock is released, so the step outlives both.
        step->get_ref(PASS_FN);
        process->migrating_step_path.do_dequeue(step);
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        dprintfx(DBG_SCHEDULE, "%s: Looking at step %s\n", PASS_FN, step->id());
        // schedule_step_migration takes its start time from the current virtual space, so space 0
        // is selected before any machine is looked at.
        virtual_spaces().setCurrentVirtualSpace(0);
        handled++;

        // The step is off the path by now and cannot simply wait for another cycle, so its
        // migration is failed with the cycle's end as the reason. The steps behind it stay queued,
        // and the break still leads to the release of the path's lock.
        if (do_dispatching_time_is_up(deadline, "migrating steps")) {
            string message;
            dprintfToBuf(message, 6, 34,
                         "%1$s: 7315-766 Step %2$s can not be migrated because there are not "
                         "enough available machines to migrate the job step to.\n %3$s",
                         dprintf_command(), step->id(),
                         "Scheduling cycle ended before the job step could be processed.");
            failMigration(step, message);
            ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
            step->rel_ref(PASS_FN);
            break;
        }
        migrateOne(step);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        step->rel_ref(PASS_FN);
    }
    ZV_LOCK_RELEASE(process->migrating_step_path.lock, "migrating_step_path.lock");
    dprintfx(DBG_TRANSACTION, "do_dispatching_migration: Exiting(%d)\n", handled);
}

// Makes one step's whole attempt under the step lock the caller holds. From the node creation on,
// message doubles as the failure flag: while it is empty the attempt goes on, and any text in it
// ends in failMigration.
void Hard::migrateOne(cmStep *step) {
    cm *process = cm::thecm;
    process->lockMachineNumber(PASS_FN);
    const int numbered = process->MachineNumber;
    process->unlockMachineNumber(PASS_FN);
    // The step's map is rebuilt when it knows fewer numbered machines than the cluster has (10
    // against 12), when a rebuild was asked for, or when the domain changed. The <= treats a
    // change in the same second as newer than the map, since whole seconds cannot tell which came
    // first.
    if (step->MachineNumber < numbered || step->recreate_step_vector > 0 ||
        static_cast<time_t>(step->map_create_time) <= domain_changed.load())
        create_vector_map(step, 0);

    cmReservation *reservation = nullptr;
    string message;
    const string res_id(step->migrateReservationId().c_str());
    if (res_id.length() > 0) {
        reservation = process->global_reservation_path.find_r(&res_id);
        if (reservation == nullptr) {
            dprintfToBuf(message, 45, 42,
                         "%1$s: 7315-816 The requested reservation %2$s was not found.\n",
                         dprintf_command(), res_id.c_str());
            failMigration(step, message);
            return;
        }
        const int state = reservation->getReservationStatus();
        // Only the two active states pass. Once a reservation was found, each way out has to
        // release it, here and at the method's end.
        if (state != RESERVATION_ACTIVE && state != RESERVATION_ACTIVE_SHARED) {
            dprintfToBuf(message, 6, 33,
                         "%1$s: 7315-765 Reservation %2$s is not active and cannot be used to "
                         "migrate job step %3$s.\n",
                         dprintf_command(), reservation->getReservationID(), step->id());
            failMigration(step, message);
            reservation->rel_ref(PASS_FN);
            return;
        }
    }

    Vector<string> from = step->migrateFromHosts();
    Vector<string> to = step->migrateToHosts();
    // Makes the nodes that the search below fills, so it has to come first. The three refusals
    // leave a message; any other result leaves it empty and the attempt goes on.
    switch (step->createMigrationNodes(from, to)) {
        case cmStep::MIGRATION_UNKNOWN_TARGET:
            dprintfToBuf(message, 6, 29,
                         "%1$s: 7315-761 Cannot migrate step %2$s because the following machines "
                         "from the list to migrate to are not in the cluster:%3$s.\n",
                         dprintf_command(), step->id(), blankList(to).c_str());
            break;
        case cmStep::MIGRATION_TARGET_IN_USE:
            dprintfToBuf(message, 6, 30,
                         "%1$s: 7315-762 Cannot migrate step %2$s because the job step is already "
                         "running on these machines that were specified in the list to migrate "
                         "to: %3$s.\n",
                         dprintf_command(), step->id(), blankList(to).c_str());
            break;
        case cmStep::MIGRATION_NOT_STEP_MACHINE:
            dprintfToBuf(message, 6, 28,
                         "%1$s: 7315-760 Cannot migrate step %2$s because the job is not running "
                         "on the following machines specified in the list to migrate from: "
                         "%3$s.\n",
                         dprintf_command(), step->id(), blankList(from).c_str());
            break;
        default:
            break;
    }
    if (message.length() == 0) {
        // Cleared so that the report read after a failed search does not carry the reasons of a
        // step handled earlier.
        SchedulingReasons::clear();
        Accumulator *acc = schedule_step_migration(step, reservation);
        if (acc == nullptr) {
            string reasons;
            SchedulingReasons::getReport(reasons);
            dprintfToBuf(message, 6, 34,
                         "%1$s: 7315-766 Step %2$s can not be migrated because there are not "
                         "enough available machines to migrate the job step to.\n %3$s",
                         dprintf_command(), step->id(), reasons.c_str());
        } else {
            dprintfx(DBG_SCHEDULE, "%s: Step %s can be migrated\n", PASS_FN, step->id());
            // Booking comes before the order, and the accumulator's reference, received from
            // schedule_step_migration, is given back between the two because start_migration works
            // from the nodes alone.
            assign_migration_step(step, acc);
            acc->rel_ref(PASS_FN);
            start_migration(step);
        }
    }
    if (message.length() > 0) failMigration(step, message);
    if (reservation != nullptr) reservation->rel_ref(PASS_FN);
}

// Fills the migration nodes in one walk over the machines: each machine goes to the first slot
// that accepts it and serves no other. The result is all or nothing, either an accumulator the
// caller must release or null.
Accumulator *Hard::schedule_step_migration(cmStep *step, cmReservation *reservation) {
    static const char *const FN = __PRETTY_FUNCTION__;
    cm *process = cm::thecm;
    int uc = 0;
    ZvNetworkUsage *usage = step->getFirstNetworkUsage(uc);
    ZvSwitchAdapter::_use_fabric_global.store(usage != nullptr ? usage->getNetworkId() : 0);

    string saved_res;
    int saved_method = 0;
    // During the search the step appears firmly bound to the migration's reservation, so code that
    // is handed the step sees that one. The old values are kept to be put back afterwards.
    if (reservation != nullptr) {
        saved_res = step->reservationId();
        saved_method = step->getReservationBindingMethod();
        step->setReservationBindingMethod(RESERVATION_BIND_FIRM);
        step->reservationId(reservation->getReservationID());
    }

    std::set<int> reserved;
    const int count = step->migrationNodeCount();
    std::vector<Node *> nodes;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstMigrationNode(nc); n != nullptr;
         n = step->getNextMigrationNode(nc))
        nodes.push_back(n);
    // The slots in order: (sequence number, node index).
    std::vector<std::pair<int, int> > slots;
    // With a task geometry the sequence number comes from migration_map and may differ from the
    // node index; without one both are i and the nodes are tried in their own order.
    const bool geometry = step->taskGeometry().length() > 0;
    if (geometry) {
        for (const auto &entry : step->seldom().migration_map) slots.push_back(entry);
    } else {
        for (int i = 0; i < count; i++) slots.emplace_back(i, i);
    }
    // Counts nodes still short of machines. Two nodes wanting one machine each take it from 2 to 1
    // to 0, and the walk stops there without visiting the remaining machines.
    int unfilled = count;
    Accumulator *acc = new Accumulator(count);
    acc->get_ref(FN);
    SimpleVector<BitVector *> &vectors = step->seldom().step_vector_for_migration;
    const bool check_reserved = process->global_reservation_path.count() > 0;
    const time_t from = virtual_spaces().getTimeAtCurrentVirtualSpace();
    // The window covers the run time the step has left, not its whole limit: with 600 seconds
    // remaining, it ends 600 seconds after from.
    const time_t until = from + step->expectedWallClockRemaining(0);

    BT_Path::Level level;
    for (cmMachine *m = process->serverpath.first(level); m != nullptr && unfilled > 0;
         m = process->serverpath.next(level)) {
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        dprintfx(DBG_SCHEDULE, "%s: Looking at machine %s to migrate step %s\n", FN, m->name(),
                 step->id());
        // Rejections set this flag instead of using continue, because the machine's lock is
        // released at the foot of the loop body.
        bool skip = false;
        if (reservation != nullptr && !reservation->reservation_bitmap.isSet(m->index_number)) {
            dprintfx(DBG_SCHEDULE, "%s: Skipping machine %s because it is not in reservation %s\n",
                     FN, m->name(), reservation->getReservationID());
            skip = true;
        }
        if (!skip && check_reserved) {
            BitArray overlap;
            if (reserved.count(m->index_number) > 0 ||
                m->overlapsTimeRegion(from, until, overlap, step)) {
                reserved.insert(m->index_number);
                dprintfx(DBG_SCHEDULE,
                         "%s: Skipping machine %s because of overlapping reservation\n", FN,
                         m->name());
                skip = true;
            }
        }
        for (size_t s = 0; !skip && s < slots.size(); s++) {
            const int seq = slots[s].first;
            const int k = slots[s].second;
            if (k < 0 || k >= count) continue;
            Node *node = nodes[k];
            // A full node is passed over so that the machine can try a later slot. This also makes
            // the equality test below count each node as filled just once.
            if (acc->run_list[k].size() >= node->maxInstances()) continue;
            BitVector *v = k < vectors.size() ? vectors[k] : nullptr;
            if (v == nullptr || !v->isSet(m->index_number)) {
                dprintfx(DBG_SCHEDULE, "%s: Machine %s is not in bit vector for current node\n", FN,
                         m->name());
                continue;
            }
            // With a geometry, a node_qualified value above the slot's sequence number bars the
            // machine: a value of 3 rules out slot 2 but allows slot 3 and later ones.
            if (geometry && m->index_number < step->node_qualified.size() &&
                step->node_qualified[m->index_number] > seq) {
                dprintfx(DBG_SCHEDULE,
                         "%s: Machine %s can not be used for current node, node_qualified[%d]=%d, "
                         "orig_seq=%d\n",
                         FN, m->name(), m->index_number, step->node_qualified[m->index_number],
                         seq);
                continue;
            }
            auto *alloc = new Machine_Allocation;
            alloc->cm_machine = m;
            alloc->get_ref(FN);
            if (check_resources(node, alloc, false) != 0) {
                alloc->rel_ref(FN);
                continue;
            }
            UiList<Machine_Allocation>::cursor_t c = nullptr;
            acc->run_list[k].insert_last(alloc, c);
            acc->incrementTaskCount(node->initiatorCount(0));
            if (acc->run_list[k].size() == node->maxInstances()) unfilled--;
            dprintfx(DBG_SCHEDULE, "%s: Machine %s can be used to migrate step %s\n", FN, m->name(),
                     step->id());
            break;
        }
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }

    // Restoring comes before the verdict, so both returns leave the step with its own reservation
    // id again.
    if (reservation != nullptr) {
        step->reservationId(saved_res.c_str());
        if (saved_method == RESERVATION_BIND_FIRM || saved_method == RESERVATION_BIND_SOFT)
            step->setReservationBindingMethod(saved_method);
    }
    if (unfilled > 0) {
        acc->rel_ref(FN);
        return nullptr;
    }
    return acc;
}

// Walks the run lists twice. The first walk only collects the machines, so that one call can lock
// them all before the second changes the step or a machine.
void Hard::assign_migration_step(cmStep *step, Accumulator *acc) {
    std::vector<cmMachine *> machines;
    for (int k = 0; k < acc->max_nodes; k++) {
        UiList<Machine_Allocation>::cursor_t c = nullptr;
        for (Machine_Allocation *a = acc->run_list[k].next(c); a != nullptr;
             a = acc->run_list[k].next(c))
            machines.push_back(a->cm_machine);
    }
    lockPlacedMachines(machines);
    // Room is made before the loop writes past the old end: with 4 machines in use and 2 new ones,
    // 6 are reserved and entries 4 and 5 are filled. The machines being left keep their entries.
    step->reserveRunMach(step->num_nodes + static_cast<int>(machines.size()));

    int k = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *node = step->getFirstMigrationNode(nc); node != nullptr && k < acc->max_nodes;
         node = step->getNextMigrationNode(nc), k++) {
        UiList<Machine_Allocation>::cursor_t c = nullptr;
        for (Machine_Allocation *a = acc->run_list[k].next(c); a != nullptr;
             a = acc->run_list[k].next(c)) {
            cmMachine *m = a->cm_machine;
            Node::machine_cursor_t link = nullptr;
            NodeMachineUsage *usage = node->addMachine(m, link);
            usage->count(a->num_tasks);
            // The allocation's usages are shared and may end with the accumulator, so the node's
            // usage gets copies. A not-shared step skips this and is served by assignCpuUsages
            // after the unlock.
            if (!step->isNotShared()) {
                SimpleVector<CpuUsage *> copies(0, 5);
                for (const std::shared_ptr<CpuUsage> &u : a->cpuUsages())
                    copies.insert(new CpuUsage(*u));
                usage->assignAffinityUsages(copies);
            }
            step->run_mach[step->num_nodes++] = m;
            // A machine that already lists the step is left alone, so the step is not entered
            // twice.
            if (m->runningstepspath.locate_value(step, nullptr) == nullptr) {
                m->runningstepspath.insert_element(step);
                m->append_step(string(step->id()));
            }
        }
    }
    // Runs after the last machine is linked and before the locks go, so no other holder of these
    // locks finds the step linked with this call still outstanding.
    PreemptResourcesTracker::decreaseRealResourcesBy(step, TERMINATE, true);
    unlockPlacedMachines(machines);
    // The work items of the assignment take each machine's lock: held here
    // they would wait for this thread, which waits for them.
    if (step->isNotShared()) step->assignCpuUsages(1);
}

// Pairs each new machine with one it replaces and stores the pairs as the step's from and to
// lists, where entry i of one belongs to entry i of the other. The original from list is copied
// first, because the search for the replaced machines still needs it.
void Hard::start_migration(cmStep *step) {
    Vector<string> old_from = step->migrateFromHosts();
    Vector<string> pair_from;
    Vector<string> pair_to;
    int k = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *node = step->getFirstMigrationNode(nc); node != nullptr;
         node = step->getNextMigrationNode(nc), k++) {
        std::vector<Machine *> left;
        if (Node *old = replacedNode(step, k, old_from)) {
            Node::machine_cursor_t mc = nullptr;
            for (Machine *m = old->getFirstMachine(mc); m != nullptr; m = old->getNextMachine(mc))
                if (named(old_from, m->name())) left.push_back(m);
        }
        size_t j = 0;
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = node->getFirstMachine(mc); m != nullptr;
             m = node->getNextMachine(mc), j++) {
            // A new machine without a counterpart gets an empty from name, which keeps the lists
            // equally long: leaving a and b for x, y and z gives (a, x), (b, y) and (empty, z).
            pair_from.insert(string(j < left.size() ? left[j]->name() : ""));
            pair_to.insert(string(m->name()));
        }
    }
    step->migrateFromHosts(pair_from);
    step->migrateToHosts(pair_to);

    // Without a machine for the host the order frees the migration's
    // resources itself; a queue that refused it leaves that here.
    const string host = scheddHostOf(step);
    // The node count tells whether the resources are still to be freed, so they are not freed a
    // second time. This return leaves the step unmarked and in the wall-clock queues; only an
    // order that went out gets past it.
    if (CmMigrateStartOutboundTransaction::send(step, host.c_str()) == 0) {
        if (step->migrationNodeCount() > 0) step->freeMigrationResource();
        return;
    }
    step->taskMigrationInProgress(1);
    cm::thecm->wallclockhardqueue.dequeue(step);
    cm::thecm->wallclocksoftqueue.dequeue(step);
}
