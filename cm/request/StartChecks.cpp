// The start request's checks: one machine, the machine list against the
// step's shape, the adapter lists, and the network usages.
#include <strings.h>

#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/request/StartCommand.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvNetworkUsage.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Job.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/Expression.h"

namespace {

const char *const VERIFY_USAGE = "StartCommand::verifyUsage";
const char *const VERIFY_NETWORK = "StartCommand::verifyNetworkUsage";

// The expression buffer's size: a requirements text that would not fit it
// with its "REQUIREMENTS = " prefix and end is refused.
constexpr size_t EXPR_BUFFER = 24832;
// sizeof counts the terminating null, so the prefix takes 15 characters plus 1, and the longest
// text accepted is 24832 - 16 = 24816 characters.
constexpr size_t EXPR_PREFIX = sizeof("REQUIREMENTS = ");

// 0, or -12 when some node's requirements are not met on the machine.
int requirementsMet(cmStep *step, cmMachine *machine) {
    // A step that carries its own host list skips the expression test altogether.
    if (step->hostListCount() > 0) return START_OK;
    UiList<Node>::cursor_t nc = nullptr;
    Node *first = step->getFirstNode(nc);
    if (first == nullptr || first->requirements().length() == 0) return START_OK;
    for (Node *n = first; n != nullptr; n = step->getNextNode(nc)) {
        const string &text = n->requirements();
        int value = 0;
        // Starts as a failure, so a text too long for the buffer or one that does not parse is
        // refused in the same way as an expression that evaluates to false.
        int rc = -1;
        if (static_cast<size_t>(text.length()) + EXPR_PREFIX <= EXPR_BUFFER) {
            // The text is parsed alone, so nothing in it can add to the
            // statement.
            EXPR *expr = scan_statement("REQUIREMENTS", text.c_str());
            if (expr != nullptr) {
                rc = evaluate_bool(expr, machine, step, step->job(), value);
                // Freed before the result is looked at, since a refusal below returns straight out
                // of the loop.
                free_expr(expr);
            }
        }
        if (rc < 0 || !value) {
            dprintfx(DBG_ALWAYS, "Requirements not met on machine %s.\n", machine->name());
            return START_NO_RESOURCES;
        }
    }
    return START_OK;
}

// Each device of the tasks [first_task, first_task + tasks) must be an
// adapter of the machine: 0 or -21.
int devicesOnMachine(cmMachine *machine, Vector<string> &devices, int first_task, int tasks,
                     int per_task) {
    // Devices lie in task order, per_task entries for each task: with first_task 2, tasks 2 and
    // per_task 3, entries 6 to 11 are looked up. A per_task of 0 means no devices were named, and
    // the machine's lock is not even taken.
    if (per_task == 0) return START_OK;
    int rc = START_OK;
    ZV_MACHINE_LOCK_READ(machine->machineLock(), machine->name());
    for (int t = first_task; t < first_task + tasks && rc == START_OK; t++) {
        for (int w = 0; w < per_task && rc == START_OK; w++) {
            int i = t * per_task + w;
            if (i >= devices.size()) break;
            if (machine->get_adapter_and_port(devices[i].c_str()) == nullptr) {
                dprintfx(DBG_ALWAYS, "Adapter %s could not be found for machine %s\n",
                         devices[i].c_str(), machine->name());
                // The failure ends both loops through rc instead of returning, so the lock release
                // below is still reached.
                rc = START_NO_ADAPTER;
            }
        }
    }
    ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
    return rc;
}

// Gives the protocol's place in KINDS, ignoring case, or -1 for an unknown name. verifyUsage uses
// the number as an index into its four-entry tables and tests 2 (MPI_QMSG) and 3 (PVM) by value,
// so the order of the names must not change.
int protocolKind(const string &p) {
    static const char *const KINDS[] = {"MPI", "QMSG", "MPI_QMSG", "PVM"};
    for (int k = 0; k < 4; k++)
        if (strcasecmp(p.c_str(), KINDS[k]) == 0) return k;
    return -1;
}

}  // namespace

// Tests one machine in order: availability, a free initiator for the step's class, the step's
// requirements, and the machine's total of starters. The first failure gives the reply code; a
// machine that passes is appended to machines. Expects the machine's write lock held, as
// startRequested does, and takes the classpath lock inside it.
int StartCommand::check_mach(cmStep *step, cmMachine *machine,
                             SimpleVector<cmMachine *> *machines) {
    if ((machine->machine_flags & ON_SERVERPATH) == 0) {
        dprintfx(DBG_ALWAYS, "Machine %s not available.\n", machine->name());
        return START_NO_MACHINE;
    }
    const char *class_name = step->class_rec != nullptr ? step->class_rec->name : "";
    RunClassRec *rc = machine->runclasspath.locate_value(class_name, nullptr);
    if (rc == nullptr) {
        dprintfx(DBG_ALWAYS, "Run class %s not found on machine %s.\n", class_name,
                 machine->name());
        return START_NO_CLASS;
    }
    // The limit is reached when the counts are equal: with max_count 2 and 2 in use, no further
    // step of the class fits.
    if (rc->_count.getReal() >= rc->max_count) {
        dprintfx(DBG_ALWAYS, "count %d max_count %d.\n", rc->_count.getReal(), rc->max_count);
        dprintfx(DBG_ALWAYS, "Initiator for class %s not available on machine %s.\n", class_name,
                 machine->name());
        return START_NO_CLASS;
    }
    dprintfx(DBG_DETAIL, "machine:%s class: %s starter_inuse=%d\n", machine->name(), class_name,
             rc->_count.getReal());
    int met = requirementsMet(step, machine);
    if (met != START_OK) return met;

    // Starters in use are summed over the classes of the machine's current run policy, with data
    // staging classes kept apart, because the two kinds have separate limits. With no policy both
    // sums stay 0.
    int starters = 0;
    int dstg_starters = 0;
    ZvRunpolicy *policy = machine->getCurrentRunpolicy();
    BTreeManager<ClassRec, char> &classes = cm::thecm->classpath;
    ZV_LOCK_WRITE(classes.lock, "classpath");
    for (int i = 0; policy != nullptr && i < policy->runclassCount(); i++) {
        ClassRec *cls = classes.do_get(policy->runclassAt(i).get_name().c_str());
        // A class the policy names but the class table does not hold adds nothing to either sum.
        if (cls == nullptr) continue;
        RunClassRec *rec = machine->get_runclass(cls);
        (cls->data_stage ? dstg_starters : starters) += rec->_count.getReal();
    }
    ZV_LOCK_RELEASE(classes.lock, "classpath");
    // A data staging step is held only against the data staging limit, any other step only against
    // the general one. With max_starters 4, three in use let the step through and four make the
    // machine busy.
    if (step->isDstgStep()) {
        if (machine->dstg_max_starters <= dstg_starters) {
            dprintfx(DBG_ALWAYS,
                     "Machine %s busy: total_dstg_starters_inuse=%d dstg_max_starters=%d\n",
                     machine->name(), dstg_starters, machine->dstg_max_starters);
            return START_NO_MACHINE;
        }
    } else if (machine->max_starters <= starters) {
        dprintfx(DBG_ALWAYS, "Machine %s busy: total_starters_inuse=%d max_starters=%d\n",
                 machine->name(), starters, machine->max_starters);
        return START_NO_MACHINE;
    }
    // A machine named several times is appended each time. verifyUsage relies on this, reading the
    // list as one entry per task.
    machines->insert(machine);
    return START_OK;
}

// Checks the machine list, which holds one entry per task, against the step's nodes, then the
// device, protocol and subsystem lists, which hold one entry per window. The early tests guard the
// later ones: the task count and the even split of devices come before any indexing by task.
// Nothing is changed here; the result is START_OK or the code of the first mismatch.
int StartCommand::verifyUsage(cmStep *step, SimpleVector<cmMachine *> *machines,
                              Vector<string> &devices, Vector<string> &protocols,
                              Vector<string> &subsystems) {
    SimpleVector<cmMachine *> &M = *machines;
    const int n = M.size();
    int min_tasks = 0;
    int max_tasks = 0;
    int min_instances = 0;
    int max_instances = 0;
    UiList<Node>::cursor_t nc = nullptr;
    // Each node adds its instances times its tasks per instance. A node with 4 tasks per instance
    // and 1 to 2 instances accepts 4 to 8 tasks; two such nodes together accept 8 to 16 machine
    // entries.
    for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
        int c = node->initiatorCount(0);
        min_tasks += node->minInstances() * c;
        max_tasks += node->maxInstances() * c;
        min_instances += node->minInstances();
        max_instances += node->maxInstances();
    }
    if (n < min_tasks || n > max_tasks) {
        dprintfx(DBG_DETAIL, "%s: Min tasks=%d, Machine List Size=%d, Max tasks=%d\n", VERIFY_USAGE,
                 min_tasks, n, max_tasks);
        return START_BAD_SHAPE;
    }
    // A device list that does not divide among the tasks has no windows per
    // task to test by.
    if (devices.size() > 0 && (n == 0 || devices.size() % n != 0)) return START_WINDOWS_DIVIDE;
    // Devices, and so windows, per task: 12 devices for 4 tasks give 3. It stays 0 when no devices
    // are named, which turns the lookups in devicesOnMachine off.
    const int Wd = n > 0 ? devices.size() / n : 0;

    const Bound<int> &blocking = step->stepVars().blocking();
    if (blocking._type == Bound<int>::UNSPECIFIED) {
        // Without blocking, all entries of one machine must stand together. In A, A, B, A the last
        // entry has been seen before but follows B, so the list is out of order. The first entry
        // is never a repeat, so the look back at i - 1 stays inside the list.
        int distinct = 0;
        for (int i = 0; i < n; i++) {
            bool seen = false;
            for (int j = 0; j < i && !seen; j++) seen = M[j] == M[i];
            if (!seen) {
                distinct++;
            } else if (M[i - 1] != M[i]) {
                dprintfx(DBG_DETAIL, "%s: Out of order node %s (follows %s)\n", VERIFY_USAGE,
                         M[i]->name(), M[i - 1]->name());
                return START_OUT_OF_ORDER;
            }
        }
        if (distinct < min_instances || distinct > max_instances) {
            dprintfx(DBG_DETAIL,
                     "%s: Min node instances=%d, Node list size=%d, Max node instances=%d\n",
                     VERIFY_USAGE, min_instances, distinct, max_instances);
            return START_BAD_SHAPE;
        }
        // Walks the list instance by instance, with e as the first task of the current one. Each
        // instance must take c entries of a single machine, and the next instance must start on
        // another machine.
        int e = 0;
        cmMachine *previous = nullptr;
        nc = nullptr;
        for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
            const int c = node->initiatorCount(0);
            for (int inst = 0; inst < node->maxInstances() && e < n; inst++) {
                // An instance the list ends inside has tasks without a machine.
                if (e + c > n) {
                    dprintfx(DBG_DETAIL, "%s: Found Machine %s instead of %d occurances of %s\n",
                             VERIFY_USAGE, "(none)", c, M[e]->name());
                    return START_BAD_SHAPE;
                }
                cmMachine *m = M[e];
                // Two instances in a row may not share a machine. With 2 tasks per instance and 1
                // to 2 instances, A, A, A, A passes the counts above with one distinct machine,
                // but the second instance starts on A again and is refused here.
                if (m == previous) {
                    dprintfx(DBG_DETAIL, "%s: Machine %s assigned to node after  %s\n",
                             VERIFY_USAGE, m->name(), previous->name());
                    return START_BAD_SHAPE;
                }
                for (int k = 1; k < c; k++) {
                    if (M[e + k] != m) {
                        dprintfx(DBG_DETAIL,
                                 "%s: Found Machine %s instead of %d occurances of %s\n",
                                 VERIFY_USAGE, M[e + k]->name(), c, m->name());
                        return START_BAD_SHAPE;
                    }
                }
                // Only the devices of this instance's own tasks are looked up, on the machine
                // those tasks were given.
                int rc = devicesOnMachine(m, devices, e, c, Wd);
                if (rc != START_OK) return rc;
                previous = m;
                e += c;
            }
        }
    } else if (blocking._type == Bound<int>::VALUE && blocking._value > 0) {
        // With a blocking value the list is cut into blocks of b tasks, whatever the node's own
        // tasks per instance. Each block must lie on one machine, but neighbouring blocks may
        // share it, as there is no test against the previous block.
        const int b = blocking._value;
        int e = 0;
        nc = nullptr;
        for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
            for (int inst = 0; inst < node->maxInstances() && e < n; inst++) {
                // The last block may be short: 10 tasks with a blocking of 4 make blocks of 4, 4
                // and 2.
                const int group = e + b <= n ? b : n - e;
                cmMachine *m = M[e];
                for (int k = 1; k < group; k++) {
                    if (M[e + k] != m) {
                        dprintfx(DBG_DETAIL,
                                 "%s: Found Machine %s instead of %d occurances of %s\n",
                                 VERIFY_USAGE, M[e + k]->name(), b, m->name());
                        return START_BAD_SHAPE;
                    }
                }
                int rc = devicesOnMachine(m, devices, e, group, Wd);
                if (rc != START_OK) return rc;
                e += group;
            }
        }
    }

    if (protocols.size() == 0) {
        dprintfx(DBG_ALWAYS,
                 "%s Node check OK.  No adapter resources being assigned.  Returning API_OK\n",
                 VERIFY_USAGE);
        return START_OK;
    }
    dprintfx(DBG_DETAIL, "%s: Protocols = %d, Machines = %d\n", VERIFY_USAGE, protocols.size(), n);
    // Protocols need devices to belong to, so a Wd of 0 is refused first, which also keeps the
    // remainder from dividing by zero. Equal lengths let the loops below read subsystems with the
    // index of protocols.
    if (Wd == 0 || protocols.size() % Wd != 0 || subsystems.size() != protocols.size())
        return START_WINDOWS_DIVIDE;
    // Every task must use the same protocol in the same window as the first task. With Wd 2, entry
    // 5 is window 1 of task 2 and is compared with entry 1. The comparison is exact, including
    // case.
    for (int i = Wd; i < protocols.size(); i++) {
        const string &first = protocols[i % Wd];
        if (strcmp(protocols[i].c_str(), first.c_str()) != 0) {
            dprintfx(DBG_ALWAYS,
                     "Window %d on task %d has protocol %s but previous tasks had protocol %s.\n",
                     i % Wd, i / Wd, protocols[i].c_str(), first.c_str());
            return START_PROTOCOL_DIFFERS;
        }
    }
    // Holds the first subsystem seen for each protocol kind. A later window of the same kind must
    // repeat it, so MPI over both US and IP is refused, while MPI over US beside QMSG over IP
    // passes this test.
    string table[4];
    bool filled[4] = {false, false, false, false};
    for (int i = 0; i < protocols.size(); i++) {
        int kind = protocolKind(protocols[i]);
        if (kind < 0) return START_BAD_PROTOCOL;
        if (!filled[kind]) {
            table[kind] = subsystems[i];
            filled[kind] = true;
        } else if (strcmp(table[kind].c_str(), subsystems[i].c_str()) != 0) {
            dprintfx(DBG_ALWAYS,
                     "The protocol for %s communication is specified as both IP and User\n",
                     protocols[i].c_str());
            return START_SUBSYSTEM_TWICE;
        }
    }
    // MPI_QMSG and PVM must each stand alone; MPI and QMSG may be used together.
    if (filled[2] && (filled[0] || filled[1] || filled[3])) {
        dprintfx(DBG_ALWAYS, "MPI_QMSG cannot be specified with any other protocol\n");
        return START_PROTOCOL_MIX;
    }
    if (filled[3] && (filled[0] || filled[1] || filled[2])) {
        dprintfx(DBG_ALWAYS, "PVM cannot be specified with any other protocol\n");
        return START_PROTOCOL_MIX;
    }
    // Checking one stored value per kind is enough, because the loop above has made every window
    // of that kind carry the same text.
    for (int k = 0; k < 4; k++) {
        if (!filled[k]) continue;
        if (strcasecmp(table[k].c_str(), "US") != 0 && strcasecmp(table[k].c_str(), "IP") != 0) {
            dprintfx(DBG_ALWAYS, "%s is an unrecognized protocol\n", table[k].c_str());
            return START_BAD_SUBSYSTEM;
        }
    }
    dprintfx(DBG_ALWAYS, "%s successful\n", VERIFY_USAGE);
    return START_OK;
}

// Decides whether the step's adapter needs can be met, in one of two ways. Without usages it tries
// the cluster's networks in turn through the scheduler and puts the first that fits in network_id.
// With usages it runs no scheduler check: it compares their number and kind with the step's
// adapter requests and leaves network_id alone.
int StartCommand::verifyNetworkUsage(cmStep *step, SimpleVector<cmMachine *> *machines,
                                     SimpleVector<ZvNetworkUsage *> &usages, uint64_t &network_id) {
    const int R = step->adapterReqCount();
    // A copy of the cluster's network ids. Without a cluster it stays empty, which accepts a step
    // without usages below but makes any concrete network id in a usage unknown.
    Vector<int64_t> networks(0, 5);
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr) cluster->get_networkid_list_copy(networks);

    if (usages.size() == 0) {
        if (R == 0 && step->mode() != Step::PARALLEL) return START_OK;
        if (networks.size() == 0) return START_OK;
        int candidates = networks.size();
        // When the first adapter request is sn_all, only the first network is tried, not each in
        // turn.
        if (R > 0 && strcmp(step->adapterReq(0)->name.c_str(), "sn_all") == 0) candidates = 1;
        Scheduler *scheduler = cm::thecm->the_scheduler;
        // The adapters read the network tried from the fabric setting;
        // what it held before is given back after the test.
        const uint64_t fabric_before = ZvSwitchAdapter::_use_fabric_global.load();
        // Failure is the starting point, so if no candidate fits, this is what is returned and
        // network_id keeps the caller's value.
        int result = START_NO_RESOURCES;
        for (int c = 0; c < candidates && result != START_OK; c++) {
            const uint64_t candidate = static_cast<uint64_t>(networks[c]);
            ZvSwitchAdapter::_use_fabric_global.store(candidate);
            bool fits = true;
            int e = 0;
            UiList<Node>::cursor_t nc = nullptr;
            for (Node *node = step->getFirstNode(nc); node != nullptr && fits;
                 node = step->getNextNode(nc)) {
                // One machine is tested per node instance, not per task. For A, A, B, B with 2
                // tasks per instance, e goes 0, 2 and the check runs once on A and once on B. A
                // count of 0 still moves e by 1.
                const int per = node->initiatorCount(0);
                for (int inst = 0; inst < node->maxInstances() && e < machines->size() && fits;
                     inst++) {
                    cmMachine *m = (*machines)[e];
                    ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
                    // The scheduler's check takes an allocation, so one that names just this
                    // machine is made for the call and released straight after it.
                    auto *alloc = new Machine_Allocation;
                    alloc->get_ref(VERIFY_NETWORK);
                    alloc->cm_machine = m;
                    fits = scheduler != nullptr &&
                           scheduler->check_adapter_usage(step, node, alloc, ZvAdapter::NOW,
                                                          step->mplID()) != 0;
                    alloc->rel_ref(VERIFY_NETWORK);
                    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
                    e += per > 0 ? per : 1;
                }
            }
            if (fits) {
                dprintfx(DBG_DETAIL | DBG_ADAPTER, "%s: network %llu could satisfy.\n",
                         VERIFY_NETWORK, static_cast<unsigned long long>(candidate));
                // Setting result ends the candidate loop, so the order of the cluster's list
                // decides which of several fitting networks is chosen.
                network_id = candidate;
                result = START_OK;
            }
        }
        // No path returns between the first store and this line, so the earlier setting comes back
        // whether or not a network was found.
        ZvSwitchAdapter::_use_fabric_global.store(fabric_before);
        return result;
    }

    if (R == 0) {
        // A parallel step without adapter requests still communicates over IP, so it needs exactly
        // one usage and that must be IP. Any other step has nothing to compare.
        if (step->mode() != Step::PARALLEL) return START_OK;
        if (usages.size() != 1) {
            dprintfx(DBG_DETAIL | DBG_ADAPTER,
                     "rc = %d, Input network usages are not sufficient: has %d, requires 1 for "
                     "implicit parallel IP.\n",
                     START_USAGE_COUNT, usages.size());
            return START_USAGE_COUNT;
        }
        if (usages[0]->getSubsystem() != ZvNetworkUsage::IP) {
            dprintfx(DBG_DETAIL | DBG_ADAPTER,
                     "rc = %d, Input network usages for implicit parallel IP are not correct.\n",
                     START_USAGE_NOT_IP);
            return START_USAGE_NOT_IP;
        }
        return START_OK;
    }
    // One usage is needed for each adapter request: 2 requests with 3 usages are refused just as
    // with 1.
    if (usages.size() != R) {
        dprintfx(DBG_DETAIL | DBG_ADAPTER,
                 "rc = %d, Input network usages are not sufficient. has %d, requires %d\n",
                 START_USAGE_COUNT, usages.size(), R);
        return START_USAGE_COUNT;
    }
    for (int i = 0; i < usages.size(); i++) {
        ZvNetworkUsage *u = usages[i];
        // Only a usage that names a concrete network is looked up. An id of 0 or the
        // BY_NETWORK_TYPE marker, which usagesFromRequest sets for multilink and ethernet, names
        // none and is passed over.
        if (u->getNetworkType() != ZvNetworkUsage::BY_NETWORK_ID || u->getNetworkId() == 0 ||
            u->getNetworkId() == ZvNetworkUsage::BY_NETWORK_TYPE)
            continue;
        bool known = false;
        for (int j = 0; j < networks.size() && !known; j++)
            known = static_cast<uint64_t>(networks[j]) == u->getNetworkId();
        if (!known) {
            dprintfx(DBG_DETAIL | DBG_ADAPTER,
                     "rc = %d. Do not find required fabric %llu in this cluster.\n",
                     START_UNKNOWN_FABRIC, static_cast<unsigned long long>(u->getNetworkId()));
            return START_UNKNOWN_FABRIC;
        }
    }
    return START_OK;
}
