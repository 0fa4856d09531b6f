// The machine walk of a vector map build: which machines are tested again,
// the test of one machine in ideal terms, the copy of its result to its
// machine group, and the reasons counted per code.
#include <algorithm>
#include <cstdarg>
#include <string>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmMachineGroup.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/VectorMapBuild.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvRunpolicy.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/String.h"

namespace {

// The largest int stands for "no bound" in the figures below: std::min drops it as soon as another
// figure is smaller.
constexpr int NO_LIMIT = 2147483647;
constexpr const char *FN = "void VectorMapBuild::walk()";

// Both texts are formats for the variadic appendReason, which cannot check its arguments. The
// first takes the machine's name, the count line takes the number and the suffix, and both take
// the class name last when with_class is set. The flag and the placeholders must change together.
struct Reason {
    const char *first;  // the first machine's text, with its name (and the class)
    const char *count;  // the count line
    bool does;          // the count line's verb: " does" / "s do"
    bool with_class;
};

// By code, -1 first; -2 has its interactive wording apart.
const Reason REASONS[VM_CODES] = {
    {"Machine %s does not support job class %s.\n", "%d machine%s not support job class %s.\n",
     true, true},
    {"Machine %s cannot run a batch job.\n", "%d machine%s cannot run a batch job.\n", false,
     false},
    {"Machine %s does not have enough consumable resources.\n",
     "%d machine%s not have enough consumable resources.\n", true, false},
    {"Machine %s cannot be used: MAX_STARTERS value is not large enough.\n",
     "%d machine%s cannot be used: MAX_STARTERS value is not large enough.\n", false, false},
    {"Machine %s cannot be used: not enough class initiators in job class %s.\n",
     "%d machine%s not have enough initiators for class %s.\n", true, true},
    {"Machine %s cannot be used: cannot meet the affinity requirement.\n",
     "%d machine%s cannot meet the affinity requirement.\n", false, false},
    {"Machine %s cannot be used: cannot meet the adapter requirement.\n",
     "%d machine%s cannot meet the adapter requirement.\n", false, false},
    {"Machine %s cannot be used: REQUIREMENTS cannot be determined.\n",
     "%d machine%s cannot be used: REQUIREMENTS cannot be evaluated.\n", false, false},
    {"Machine %s cannot be used: REQUIREMENTS not met.\n",
     "%d machine%s cannot be used: REQUIREMENTS not met.\n", false, false},
};
const Reason INTERACTIVE = {"Machine %s cannot run a interactive job.\n",
                            "%d machine%s cannot run a interactive job.\n", false, false};

bool interactive(cmStep *step) {
    Job *job = step->job();
    return job != nullptr && job->step_type() == Job::INTERACTIVE;
}

// The code must lie between -VM_CODES and -1, as the row is -code - 1: code -1 reads row 0 and
// code -3 reads row 2. The order of the table is therefore part of the meaning of the codes.
const Reason &reasonOf(cmStep *step, int code) {
    if (code == VM_MODE && interactive(step)) return INTERACTIVE;
    return REASONS[-code - 1];
}

const char *className(cmStep *step) {
    return step->class_rec != nullptr ? step->class_rec->name : "";
}

// A product that overflows is no limit.
int times(int figure, int initiators) {
    // The product is formed in 64 bits so that the comparison sees its true value: 2147483647
    // times 2 is 4294967294, which becomes NO_LIMIT instead of wrapping to a negative figure.
    long long product = static_cast<long long>(figure) * initiators;
    return product > NO_LIMIT ? NO_LIMIT : static_cast<int>(product);
}

// The step asks for a resource set: a request type or processor-core
// affinity.
bool needsRSet(cmStep *step) {
    return step->rsetReq().type != RSET_NONE || step->pcoreReq().coreType != 0;
}

bool isMigrating(cmStep *step) {
    cmStep *found = cm::thecm->migrating_step_path.find_r(step);
    if (found == nullptr) return false;
    // The found step is released before the comparison, which looks at the two addresses and reads
    // nothing through the pointer.
    found->rel_ref(__PRETTY_FUNCTION__);
    return found == step;
}

}  // namespace

// Formats into a text of its own and then appends it, so what out already holds is kept. The
// arguments must match the format in number and type.
void appendReason(string &out, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    string text;
    RASMsg::formatString(text, format, ap);
    va_end(ap);
    out += text;
}

// Takes the facts of the step that hold for the whole build, so the walk does not ask for them per
// machine. A migrating step is treated as having no host list. The bits argument sizes the done
// set, which is indexed by machine index number.
VectorMapBuild::VectorMapBuild(Scheduler &s, cmStep *st, int vector_n, int inits, int bits)
    : scheduler(s),
      step(st),
      vector_count(vector_n),
      min_inits(inits),
      geometry(st->taskGeometry().length() > 0),
      host_list(st->hostListCount() > 0 && !isMigrating(st)),
      container(st->isContainerStep()),
      done(bits),
      schedule_lines(dprintf_flag_is_set(DBG_SCHEDULE) != 0) {
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = step->getFirstNode(c); n != nullptr; n = step->getNextNode(c))
        nodes.push_back(n);
    // Slots beyond the step's own vectors are filled with null, so an index below vector_count can
    // be read here, but the entry must be tested before use.
    for (int v = 0; v < vector_count; v++)
        vectors.push_back(v < step->step_vector.size() ? step->step_vector[v] : nullptr);
}

// Takes the machine out of all vectors and, with a task geometry, marks it as qualified for no
// position (-1). The entry in max_machine_tasks is left to the caller.
void VectorMapBuild::clearMachine(cmMachine *machine) {
    for (int v = 0; v < vector_count; v++)
        if (BitVector *bv = vectors[v]) bv->clear(machine->index_number);
    if (geometry) step->node_qualified[machine->index_number] = -1;
}

// Fills order with pairs of node index and position. With a geometry the order is the task
// ordering: 2, 0, 1 gives (2,0), (0,1), (1,2), and the host list is not consulted. Without either,
// the nodes come in their own order; with a host list there is just the machine's node. False
// means the machine has no node to be tested for.
bool VectorMapBuild::nodesFor(cmMachine *machine, std::vector<std::pair<int, int>> &order) {
    if (geometry) {
        for (int p = 0; p < step->task_ordering.size(); p++)
            order.emplace_back(step->task_ordering[p], p);
        return true;
    }
    if (!host_list) {
        for (int i = 0; i < static_cast<int>(nodes.size()); i++) order.emplace_back(i, i);
        return true;
    }
    const int *index = step->seldomOrNone().hostmap.find(string(machine->name()));
    if (index == nullptr) {
        dprintfx(DBG_SCHEDULE, "Machine %s is not in the host list for step %s.\n", machine->name(),
                 step->id());
        return false;
    }
    dprintfx(DBG_SCHEDULE, "Machine %s is in node %d host list for step %s.\n", machine->name(),
             *index, step->id());
    // The host map may name a node index that the step does not have; it would read past the end
    // of nodes in recompute.
    if (*index >= static_cast<int>(nodes.size())) {
        dprintfx(DBG_SCHEDULE, "There are only %d nodes in step %s. Skipping this machine.\n",
                 static_cast<int>(nodes.size()), step->id());
        return false;
    }
    order.emplace_back(*index, *index);
    return true;
}

// Returns a task figure above 0 for a usable machine, a negative reason code, or 0 when it is
// unusable without a counted reason. The first failing check decides the code, so moving a check
// changes which reason users see. Bits may already be set in the vectors when a negative code is
// returned; settle clears them.
int VectorMapBuild::recompute(cmMachine *machine) {
    const char *name = machine->name();
    // 1. The class.
    RunClassRec *rec = machine->runclasspath.locate_value(className(step), nullptr);
    if (rec == nullptr) return VM_NO_CLASS;
    dprintfx(DBG_SCHEDULE, "create_vector_map: pass runclass check\n");

    // 2. The machine's mode.
    ZvRunpolicy *policy = machine->getCurrentRunpolicy();
    const char *mode = policy != nullptr ? policy->get_machine_mode().c_str() : "";
    dprintfx(DBG_SCHEDULE, "create_vector_map: machine %s mode is %s\n", name, mode);
    const std::string m(mode);
    // An interactive step is refused by a "batch" machine and other steps by an "interactive" one.
    // Any other mode, or a machine without a policy, passes both ways.
    if (interactive(step) ? m == "batch" : m == "interactive") return VM_MODE;
    dprintfx(DBG_SCHEDULE, "create_vector_map: pass machine mode check\n");

    // 3. Consumable resources, in ideal terms.
    Node *first = nodes.empty() ? nullptr : nodes.front();
    int resources = NO_LIMIT;
    ZvCluster *cluster = ZvConfig::this_cluster;
    // Without a cluster or a node nothing is asked, and resources stays at NO_LIMIT.
    if (cluster != nullptr && first != nullptr) {
        cluster->initializeResourceReqState(first, ZvCluster::ALLRES);
        cmReservation *res = step->getCurrentReservationWithFR();
        if (res == nullptr) {
            dprintfx(DBG_CONSUMABLE | DBG_RESERVATION, "%s: Checking cluster resources \n", FN);
            resources = cluster->resolveHowManyResources(first, ZvCluster::IDEAL, machine, 0,
                                                         ZvCluster::ALLRES, false);
        } else {
            dprintfx(DBG_CONSUMABLE | DBG_RESERVATION,
                     "%s: Checking reservation floating resources \n", FN);
            resources = res->resolveHowManyResources(first, ZvCluster::IDEAL, 0, ZvCluster::ALLRES);
            // The cluster is asked only when the reservation's figure suffices, and its answer
            // then replaces that figure. Otherwise the low figure stays and the check below
            // refuses the machine.
            if (resources >= min_inits) {
                dprintfx(DBG_CONSUMABLE | DBG_RESERVATION,
                         "%s: Checking cluster resources after reservation resources.\n", FN);
                resources = cluster->resolveHowManyResources(first, ZvCluster::IDEAL, machine, 0,
                                                             ZvCluster::ALLRES, true);
            }
            // Released before the return below, so that a refusal does not keep the reference.
            res->rel_ref(FN);
        }
    }
    if (resources < min_inits) return VM_RESOURCES;

    // 4. Class slots and the machine's task limit.
    int task_limit = NO_LIMIT;
    if (policy != nullptr)
        task_limit = step->isDstgStep() ? policy->get_dstg_max_tasks_per_machine()
                                        : policy->get_max_tasks_per_machine();
    // A negative limit in the policy means unlimited; kept as it is, it would win the minimum
    // below and refuse all nodes.
    if (task_limit < 0) task_limit = NO_LIMIT;
    if (min_inits > rec->max_count) return VM_INITIATORS;
    dprintfx(DBG_SCHEDULE, "AR: %s: machine_max_starters = %d, initiators for job class %s = %d\n",
             name, task_limit, className(step), rec->max_count);
    // The tightest of the three bounds: 8 class slots, resources for 12 and a task limit of 4 give
    // 4, so a node that wants 6 initiators is passed over.
    const int limit = std::min({rec->max_count, resources, task_limit});

    // 5. The nodes.
    std::vector<std::pair<int, int>> order;
    if (!nodesFor(machine, order)) return 0;
    // The check is left out only when the machine supports no resource sets and the step asks for
    // none. A step that does ask is still checked on such a machine.
    const bool rset_checked = !(machine->get_rset_support_type() == RSET_NONE && !needsRSet(step));
    const bool sni = step->rsetReq().mcmReq.sniAffinity == MCM_SNI_REQ;
    Node *last = nodes.empty() ? nullptr : nodes.back();
    // Tells a machine where no node fits the limit from one that failed a later check; only the
    // former gets VM_MAX_STARTERS.
    bool passed_limit = false;
    int rset_figure = 0;
    int adapter_figure = 0;
    for (const auto &[index, position] : order) {
        Node *node = nodes[index];
        const int inits = node->initiatorCount(0);
        if (limit < inits) continue;
        passed_limit = true;
        dprintfx(DBG_SCHEDULE, "passed checking max count,consumable resource and MAX_STARTERS\n");
        rset_figure = NO_LIMIT;
        if (rset_checked) {
            auto *candidate = new Machine_Allocation;
            candidate->cm_machine = machine;
            // The allocation lives for this one call: the reference is taken before it is handed
            // over and dropped before the result is looked at, so no exit below can leak it.
            candidate->get_ref(FN);
            int instances = 0;
            int rc = scheduler.check_rset_usage(node, candidate, ZvAdapter::IDEAL, instances);
            candidate->rel_ref(FN);
            rset_figure = instances;
            if (rc != 0) {
                // The reason is reported when the step's last node fails, even if an earlier node
                // passed. For another node, -1 moves on to the next one and any other failure ends
                // the loop.
                if (node == last) return VM_AFFINITY;
                if (rc == -1) continue;
                break;
            }
        }
        if (!sni) {
            auto *candidate = new Machine_Allocation;
            candidate->cm_machine = machine;
            candidate->get_ref(FN);
            adapter_figure =
                scheduler.check_adapter_usage(step, node, candidate, ZvAdapter::IDEAL, 0);
            candidate->rel_ref(FN);
            dprintfx(DBG_SCHEDULE, "%s AFNT: Pass MCM check, max_adapter_tasks=%d\n", FN,
                     adapter_figure);
            if (adapter_figure == 0) {
                if (node == last) return VM_ADAPTER;
                continue;
            }
        } else {
            // Without an adapter check the resource set figure is repeated, so the adapter figure
            // cannot lower the minimum at the end.
            adapter_figure = rset_figure;
        }
        // The checks count instances of the node's initiators, while the entry counts tasks: 3
        // instances of 4 initiators are 12 tasks. NO_LIMIT stays NO_LIMIT through the clamp in
        // times.
        rset_figure = times(rset_figure, inits);
        adapter_figure = times(adapter_figure, inits);
        dprintfx(DBG_SCHEDULE, "AR: Pass adapter check, max_adapter_tasks=%d\n", adapter_figure);
        // With a geometry the first node that passes settles the machine: its place in the
        // ordering is recorded, only the first vector is used, and later nodes are not tried.
        if (geometry) {
            if (BitVector *bv = vectors[0]) bv->set(machine->index_number);
            step->node_qualified[machine->index_number] = position;
            dprintfx(DBG_SCHEDULE, "Step %s seq = %d, n = %d, machine index = %d\n", step->id(),
                     position, index, machine->index_number);
            break;
        }
        // Without a geometry the loop goes on, so one machine can stand in the vectors of several
        // nodes.
        if (BitVector *bv = vectorAt(index)) bv->set(machine->index_number);
    }
    // No node fits the slots, resources and task limit together.
    if (!passed_limit) return VM_MAX_STARTERS;

    // 6. The entry.
    if (!rset_checked) return std::min(adapter_figure, limit);
    // The figures are those of the node checked last, not a sum over the nodes. With limit 4, 3
    // adapter instances and 1 resource set instance of 2 initiators, this is the least of 6, 4 and
    // 2, so 2.
    return std::min({adapter_figure, limit, rset_figure});
}

// Lists the machines of the group that can take over the result just found. With a host list there
// are none, because the node tested there depends on the machine's own name. A tested machine that
// is itself pending in its group passes nothing on.
void VectorMapBuild::collectMembers(cmMachine *machine, std::vector<cmMachine *> &members) {
    cmMachineGroup *group = machine->getMachineGroup();
    if (group == nullptr || host_list) return;
    // The lock is part of the group, so the reference is taken before locking and given back after
    // the release.
    group->get_ref("broadcast vector map");
    ZV_LOCK_READ(group->lock, ZvLockName("lock for machine group %p", static_cast<void *>(group)));
    if (!group->isPending(machine)) {
        cmMachineGroup::MachineTable::iterator it = group->htMachines.begin();
        for (cmMachine *m = group->getFirstMachine(it); m != nullptr;
             m = group->getNextMachine(it)) {
            // Members already settled must be left out, or they would be counted twice. Those not
            // yet settled take the result even if their own older entry would have stood.
            if (m == machine || group->isPending(m) || done.isSet(m->index_number)) continue;
            // For a container step the permission decides whether the test is run at all, so a
            // result holds only for members with the same permission.
            if (container && m->reservationPermitted() != machine->reservationPermitted()) continue;
            if (schedule_lines)
                dprintfx(DBG_SCHEDULE, "broadcast map result to machine %s\n", m->name());
            members.push_back(m);
        }
    }
    ZV_LOCK_RELEASE(group->lock,
                    ZvLockName("lock for machine group %p", static_cast<void *>(group)));
    group->rel_ref("broadcast vector map");
}

// Entries of 0 and above carry no reason and are not counted. For a code, the first machine adds
// its named line to the step's reasons and later ones only raise the count that summarise prints.
void VectorMapBuild::count(cmMachine *member, int entry) {
    if (entry >= 0) return;
    // Such a code has no slot in counts and no row in REASONS, so it is logged and goes no
    // further.
    if (entry < -VM_CODES) {
        dprintfx(DBG_ALWAYS, "%s: Warning: machine %s max_total_tasks = %d\n", FN, member->name(),
                 entry);
        return;
    }
    if (counts[-entry]++ > 0) return;
    const Reason &r = reasonOf(step, entry);
    if (r.with_class)
        appendReason(step->static_reasons, r.first, member->name(), className(step));
    else
        appendReason(step->static_reasons, r.first, member->name());
}

// Closes one machine: marks it done, counts its reason or its tasks and, if recomputed, writes its
// entry, bits and position. The entry and position are copies, so what is changed here for one
// machine does not reach the next member of its group.
void VectorMapBuild::settle(cmMachine *member, bool recomputed, int entry,
                            const std::vector<bool> &bits, int position) {
    const int idx = member->index_number;
    done.set(idx);
    if (recomputed && entry > 0) {
        // The requirements are evaluated for the machine itself, not taken over from the tested
        // one, so members of a group that share a result can still end differently. A machine
        // already refused skips this and keeps its first reason.
        int rc = member->checkStepRequirements(step);
        if (rc != 0) {
            entry = rc;
            position = -1;
        }
    }
    if (entry == VM_REQUIREMENTS_NOT_MET)
        dprintfx(DBG_SCHEDULE, "\tRequirements fails for step %s\n on machine %s\n", step->id(),
                 member->name());
    if (entry == VM_REQUIREMENTS_UNDETERMINED) {
        dprintfx(DBG_SCHEDULE,
                 "\tRequirements cannot yet be determined for step %s on machine %s\n", step->id(),
                 member->name());
        undetermined_seen = true;
    }
    // Counted after the requirements check, which may have replaced a usable entry by a code.
    count(member, entry);
    if (recomputed) {
        // Written for refusals as well: a nonzero entry lets a later walk keep the machine without
        // testing it again, while 0 has it tested anew.
        step->max_machine_tasks[idx] = entry;
        // A machine is in a vector only while its entry is usable.
        for (int v = 0; v < vector_count; v++) {
            BitVector *bv = vectors[v];
            if (bv == nullptr) continue;
            if (bits[v] && entry > 0)
                bv->set(idx);
            else
                bv->clear(idx);
        }
        if (geometry) step->node_qualified[idx] = entry > 0 ? position : -1;
    }
    // Kept entries are totalled here too, so the sums cover the whole walk and not just the
    // machines tested in it.
    if (entry <= 0) return;
    usable_total += entry;
    step->machine_usable++;
    if (!recomputed) return;
    if (schedule_lines)
        dprintfx(DBG_SCHEDULE, "AR: cm_step->max_machine_tasks[%d] = %d\n", idx, entry);
    StepScheduleResult::storeMachineTasksMet(entry);
}

// Goes over the machines once. One with a standing entry is only counted; another is tested under
// its read lock and settled, and its result is then offered to its group. Members settled that way
// are in the done set and are skipped when the walk reaches them, which saves their tests.
void VectorMapBuild::walk() {
    cm *c = cm::thecm;
    const int created = step->map_create_time;
    std::vector<bool> bits(vector_count, false);
    std::vector<cmMachine *> members;
    // Asked once: the line is written for every machine of the path.
    const bool looking = dprintf_flag_is_set(DBG_SCHEDULE | DBG_DETAIL) != 0;
    BT_Path::Level level;
    for (cmMachine *machine = c->serverpath.first(level); machine != nullptr;
         machine = c->serverpath.next(level)) {
        const int idx = machine->index_number;
        if (idx < 0 || done.isSet(idx)) continue;
        // An unchanged machine whose entry stands is only counted: no lock,
        // since it reads nothing of the machine but its stamp and name.
        if (!container && step->recreate_step_vector == 0 && machine->domain_changed < created &&
            step->max_machine_tasks[idx] != 0) {
            if (looking)
                dprintfx(DBG_SCHEDULE | DBG_DETAIL, "create_vector_map is looking at machine %s.\n",
                         machine->name());
            settle(machine, false, step->max_machine_tasks[idx], bits, -1);
            continue;
        }
        ZV_MACHINE_LOCK_READ(machine->machineLock(), machine->name());
        if (looking)
            dprintfx(DBG_SCHEDULE | DBG_DETAIL, "create_vector_map is looking at machine %s.\n",
                     machine->name());
        bool recompute_it = true;
        int entry = step->max_machine_tasks[idx];
        // An equal stamp counts as changed: with a map created at 100, a machine stamped 100 is
        // tested again and one stamped 99 may keep its entry.
        if (machine->domain_changed >= created) {
            clearMachine(machine);
        } else if (step->recreate_step_vector == 0 && entry != 0) {
            // The entry stands for now; a container step still has to look at the reservation
            // permission, which is why it never takes the shortcut without the lock.
            recompute_it = false;
            if (container && !machine->reservationPermitted()) {
                dprintfx(DBG_ALWAYS, "create_vector_map:the machine %s is not permit reservation\n",
                         machine->name());
                // Kept out of the vectors as it is out of the count.
                clearMachine(machine);
                // Zero keeps the machine out of the usable total and out of the reasons, and makes
                // the next walk test it again.
                entry = 0;
                step->max_machine_tasks[idx] = 0;
            }
        }
        if (!recompute_it) {
            // Kept: counted as it stands, in the vectors as it is.
            settle(machine, false, entry, bits, -1);
            ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
            continue;
        }
        StepScheduleResult::setupMachineScheduleResult(machine->name());
        // Its bits are set anew by the test below.
        clearMachine(machine);
        // Stays 0 when a container step meets a machine that permits no reservation: unusable,
        // with a log line but no counted reason.
        entry = 0;
        if (!container || machine->reservationPermitted()) {
            entry = recompute(machine);
        } else {
            dprintfx(DBG_ALWAYS, "create_vector_map:the machine %s is not permit reservation\n",
                     machine->name());
        }
        // The bits and the position are read before settle, which clears them if this machine
        // fails the requirements. Its group members need them as the test left them.
        for (int v = 0; v < vector_count; v++) {
            BitVector *bv = vectors[v];
            bits[v] = bv != nullptr && bv->isSet(idx);
        }
        const int position = geometry ? step->node_qualified[idx] : -1;
        // Settle works on its own copy of entry, so the members below get the result from before
        // this machine's requirements check.
        settle(machine, true, entry, bits, position);
        ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());

        // The group's lock without a machine's; each member's lock alone.
        members.clear();
        collectMembers(machine, members);
        if (members.empty()) continue;
        dprintfx(DBG_DETAIL, "broadcast attr max_machine_tasks   = %d\n", entry);
        dprintfx(DBG_DETAIL, "broadcast attr taskGeoSeq          = %d\n", position);
        for (int v = 0; v < vector_count; v++)
            dprintfx(DBG_DETAIL, "broadcast attr stepVectorFlags[%d]  = %c\n", v,
                     bits[v] ? 'T' : 'F');
        // Refusals are passed on as well as usable figures, so a code found once is counted for
        // all members listed.
        for (cmMachine *member : members) {
            // A member takes the tested machine's result as its own.
            StepScheduleResult::setupMachineScheduleResult(member->name());
            ZV_MACHINE_LOCK_READ(member->machineLock(), member->name());
            settle(member, true, entry, bits, position);
            ZV_MACHINE_LOCK_RELEASE(member->machineLock(), member->name());
        }
    }
}

// Appends the counted reasons after the named lines that count has written, in code order from -1
// down, followed by the closing line. It must run after walk, which fills the counts and totals.
void VectorMapBuild::summarise() {
    string &out = step->static_reasons;
    for (int code = -1; code >= -VM_CODES; code--) {
        int n = counts[-code];
        if (n == 0) continue;
        const Reason &r = reasonOf(step, code);
        // The verb and the plural depend on the number: 1 gives "1 machine does not support", 3
        // gives "3 machines do not support", and without the verb it is "machine" or "machines".
        const char *suffix = r.does ? (n == 1 ? " does" : "s do") : (n == 1 ? "" : "s");
        if (r.with_class)
            appendReason(out, r.count, n, suffix, className(step));
        else
            appendReason(out, r.count, n, suffix);
    }
    if (step->machine_usable > 0) {
        // The sum over the machines may exceed what the cluster allows for the step: with 40
        // usable tasks and a cluster maximum of 16, the line says 16.
        long long total = std::min<long long>(step->max_cluster_tasks, usable_total);
        appendReason(out, "%d machine%s can run at least %d tasks per machine, %d tasks total.\n",
                     step->machine_usable, step->machine_usable == 1 ? "" : "s", min_inits,
                     static_cast<int>(total));
    } else {
        out += "No machine can be used to run this job step.\n";
    }
}
