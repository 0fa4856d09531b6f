/*
 * Starts a step on behalf of an outside scheduler: act decodes nothing itself but passes the
 * record to startRequested and sends back its single result code. That method verifies the
 * requester, finds the step and machines, and then, under the queues lock and the step's lock,
 * runs check_mach for each machine, gathers the network usages and calls start_step_ext2. The
 * usages come from the request's network id lists or, failing those, from its device lists. Locks
 * are taken in the order queues, step, machine.
 */
#include "cm/request/StartCommand.h"

#include <strings.h>

#include <vector>

#include "cm/daemon/StepOrders.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvNetworkUsage.h"
#include "lib/fwork/CredAegix.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const CALLER = "StartCommand::do_command";

// Affects only the wording of the refusal in startRequested; the administrator test is the same
// with or without it. Without a cluster the answer is false.
bool aegix() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && strcasecmp(cluster->get_sec_mechanism().c_str(), "AEGIX") == 0;
}

}  // namespace

int StartCommand::readRequest() {
    dprintfx(DBG_DETAIL, "Got Start command\n");
    dprintfx(DBG_TRANSACTION, "@@@ Start\n");
    record = std::make_unique<StartParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS, "Error found processing Start command\n");
    dprintfx(DBG_DETAIL, "After route of StartParms\n");
    return 1;
}

void StartCommand::act() {
    std::unique_ptr<StartParms> p = std::move(record);
    // Every outcome comes back as one code, so there is a single place that replies. The start has
    // already been tried by then, and a failed send does not undo it.
    int result = startRequested(*p);
    if (send_ack(result) <= 0) {
        dprintfx(DBG_ALWAYS, "Error sending ack for Start command.\n");
        errorCode = 0;
        return;
    }
    errorCode = 1;
}

// Returns directly only while nothing is held. Once the step is found, its reference, those of the
// machines and then the locks are held, so later failures travel in result to the common release
// at the end.
int StartCommand::startRequested(StartParms &p) {
    if (!initialize_for_usercommand(&p)) {
        dprintfx(DBG_ALWAYS, "Error found processing Start command\n");
        return START_UNVERIFIED;
    }
    // Outside starts are accepted only while the internal scheduler is disabled, so the two never
    // both place steps.
    if (cm::thecm->disable_internal_scheduler == 0) {
        dprintfx(DBG_ALWAYS, "Internal scheduler on, can't start job.\n");
        return START_INTERNAL_SCHEDULER;
    }
    // The verified requester, never a name the request carries.
    if (!stream->isZorvaneAdministrator()) {
        if (aegix())
            dprintfx(DBG_ALWAYS,
                     "AEGIX is enabled and %s is not an administrator, job start command "
                     "rejected.\n",
                     CmdUser.c_str());
        else
            dprintfx(DBG_ALWAYS, "%s not an adminstrator, job start command rejected.\n",
                     CmdUser.c_str());
        return START_NOT_ADMINISTRATOR;
    }

    dprintfx(DBG_DETAIL, "Received Start Command for step %s\n", p.step_id.c_str());
    cmStep *step = nullptr;
    ZV_GLOBAL_STEPPATH_FIND(step = cm::thecm->global_steppath.find_r(&p.step_id));
    // Tested before any machine is looked up, so this return has no machine references to give
    // back.
    if (step == nullptr) {
        dprintfx(DBG_ALWAYS, "Step %s not found by Start command.\n", p.step_id.c_str());
        return START_NO_STEP;
    }

    // The machine registry's lock comes before the queues lock: the named
    // machines are looked up first, each with a reference.
    std::vector<Machine *> named;
    for (int i = 0; i < p.node_list.size(); i++)
        named.push_back(Machine::find_machine(p.node_list[i].c_str()));

    cm::thecm->lockQueues(CALLER);
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    int result = START_OK;
    // The state is judged under the step's write lock, which stays held until the start is done,
    // so the step cannot leave the idle or preempted state between the test and the start.
    bool queued = (step->cmStepFlags() & cmStep::QUEUED_STEP) != 0;
    if (!queued || (step->state() != STATE_IDLE && step->state() != STATE_PREEMPTED)) {
        dprintfx(DBG_ALWAYS, "Step %s is not in a valid state to be started.\n", step->id());
        result = START_BAD_STATE;
    }

    SimpleVector<cmMachine *> machines(0, 5);
    // A preempted step goes back to the machines its nodes already hold; the request's node list
    // is not used for it.
    if (result == START_OK && step->state() == STATE_PREEMPTED) {
        UiList<Node>::cursor_t nc = nullptr;
        for (Node *n = step->getFirstNode(nc); n != nullptr && result == START_OK;
             n = step->getNextNode(nc)) {
            Node::machine_cursor_t mc = nullptr;
            for (Machine *mm = n->getFirstMachine(mc); mm != nullptr && result == START_OK;
                 mm = n->getNextMachine(mc)) {
                cmMachine *m = static_cast<cmMachine *>(mm);
                ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
                result = check_mach(step, m, &machines);
                ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            }
        }
    } else {
        for (int i = 0; i < p.node_list.size() && result == START_OK; i++) {
            // An unknown name gave a null pointer, and casting null gives null again, so it gets
            // the same reply as a machine of another type.
            cmMachine *m = dynamic_cast<cmMachine *>(named[i]);
            if (m == nullptr) {
                dprintfx(DBG_ALWAYS, "Cannot find machine %s.\n", p.node_list[i].c_str());
                result = START_NO_MACHINE;
            } else {
                // Locked one machine at a time and released before the next, so no two machine
                // locks are held together here.
                ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
                result = check_mach(step, m, &machines);
                ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            }
        }
    }

    // Network ids take precedence over devices when a request carries both. With neither list the
    // usages stay empty and start_step_ext2 is called with none.
    if (result == START_OK) {
        SimpleVector<ZvNetworkUsage *> usages;
        if (p.network_id_list.size() > 0) {
            result = usagesFromRequest(p, usages);
        } else if (p.device_list.size() > 0) {
            result = verifyUsage(step, &machines, p.device_list, p.protocol_list, p.subsystem_list);
            // 0 stands for no network found yet; snSingleNetwork fills it in only when an adapter
            // request calls for a single network.
            uint64_t network_id = 0;
            if (result == START_OK) result = snSingleNetwork(step, machines, p, network_id);
            if (result == START_OK) cmStep::buildNetworkUsage(step, usages, network_id);
        }
        if (result == START_OK) result = start_step_ext2(step, &machines, usages);
        // The list holds plain pointers that this method owns. They are deleted after success and
        // failure alike, including those usagesFromRequest made before it met a bad entry.
        for (int i = 0; i < usages.size(); i++) delete usages[i];
        usages.clear();
    }

    // The locks go in the reverse of the order they were taken. The query copy is refreshed after
    // that but before the step's reference is dropped, while the step is sure to exist.
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    cm::thecm->unlockQueues(CALLER);
    step->refreshQueryCopy();
    step->rel_ref(CALLER);
    for (Machine *m : named)
        if (m != nullptr) m->rel_ref(CALLER);
    return result;
}

// Builds one usage for each index across the parallel lists. On a bad entry it returns at once and
// leaves the usages already made in the list for the caller to delete.
int StartCommand::usagesFromRequest(StartParms &p, SimpleVector<ZvNetworkUsage *> &usages) {
    const int n = p.network_id_list.size();
    // Every list names each usage once; a shorter one would leave a usage
    // without its field.
    if (p.network_type_list.size() != n || p.protocol_list.size() != n ||
        p.subsystem_list.size() != n || p.windows_per_instance_list.size() != n ||
        p.instances_per_task_list.size() != n || p.exclusive_list.size() != n) {
        dprintfx(DBG_ALWAYS, "The network usage lists of the Start command differ in length.\n");
        return START_BAD_NETWORK_TYPE;
    }
    for (int i = 0; i < n; i++) {
        const char *type = p.network_type_list[i].c_str();
        const char *subsystem = p.subsystem_list[i].c_str();
        dprintfx(DBG_DETAIL,
                 "NetworkId = %llu, NetworkType = %s, Protocol = %s, Subsystem = %s, "
                 "WindowPerInstance = %d, InstancePerTask = %d, exclusive = %d\n",
                 static_cast<unsigned long long>(p.network_id_list[i]), type,
                 p.protocol_list[i].c_str(), subsystem, p.windows_per_instance_list[i],
                 p.instances_per_task_list[i], p.exclusive_list[i]);
        auto *u = new ZvNetworkUsage;
        // Only a switch usage keeps the network id of the request. For multilink and ethernet the
        // id is replaced by a marker and the type alone selects the network, so an id sent with
        // them has no effect.
        if (strcasecmp(type, "switch") == 0) {
            u->setNetworkId(static_cast<uint64_t>(p.network_id_list[i]));
            u->setNetworkType(ZvNetworkUsage::BY_NETWORK_ID);
        } else if (strcasecmp(type, "multilink") == 0) {
            u->setNetworkId(ZvNetworkUsage::BY_NETWORK_TYPE);
            u->setNetworkType(ZvNetworkUsage::MULTILINK);
        } else if (strcasecmp(type, "ethernet") == 0) {
            u->setNetworkId(ZvNetworkUsage::BY_NETWORK_TYPE);
            u->setNetworkType(ZvNetworkUsage::ETHERNET);
        } else {
            // Not yet in the list, so the caller could not free it; the same holds for the
            // subsystem refusal below.
            delete u;
            return START_BAD_NETWORK_TYPE;
        }
        if (strcasecmp(subsystem, "ip") == 0) {
            u->setSubsystem(ZvNetworkUsage::IP);
        } else if (strcasecmp(subsystem, "us") == 0) {
            u->setSubsystem(ZvNetworkUsage::US);
        } else {
            delete u;
            return START_BAD_SUBSYSTEM;
        }
        u->setProtocols(p.protocol_list[i]);
        u->setNumberOfWindows(static_cast<uint16_t>(p.windows_per_instance_list[i]));
        u->setAdapterMemory(0);
        u->setInstances(static_cast<uint16_t>(p.instances_per_task_list[i]));
        // The index serves as the context id, which makes it unique within the request: three
        // usages get 0, 1 and 2.
        u->setContextId(i);
        u->setExclusive(p.exclusive_list[i] != 0);
        dprintfx(DBG_DETAIL, "convert No.[%d] ZV_NETWORK_USAGE into ZvNetworkUsage object:\n%s\n\n",
                 i, u->toString().c_str());
        // From here the list, and through it the caller, owns the usage.
        usages.insert(u);
    }
    return START_OK;
}

// Finds the network id for adapter requests that want one network, by looking at the devices named
// for the first machine entry. network_id is left at 0 with START_OK when no request asks for
// this.
int StartCommand::snSingleNetwork(cmStep *step, SimpleVector<cmMachine *> &machines, StartParms &p,
                                  uint64_t &network_id) {
    // Returns before the division below, which needs at least one machine.
    if (machines.size() == 0) return START_OK;
    // verifyUsage has made sure the protocols divide among the machines.
    const int k = p.protocol_list.size() / machines.size();
    cmMachine *first = machines[0];
    for (int r = 0; r < step->adapterReqCount(); r++) {
        AdapterReq *req = step->adapterReq(r);
        dprintfx(DBG_DETAIL,
                 "processing adapter request [%s] and pick up network id from input adapter "
                 "usages.\n",
                 req->name.c_str());
        const char *name = req->name.c_str();
        // Takes sn_single in any case, or a name starting with ib that is longer than three
        // characters: ib0 has exactly three and does not count.
        bool single = strcasecmp(name, "sn_single") == 0 ||
                      (req->name.length() > 3 && strncasecmp(name, "ib", 2) == 0);
        // One network serves the whole step, so once an id is found the remaining requests are
        // passed over.
        if (!single || network_id != 0) continue;
        // The first k entries belong to the first machine entry: 8 protocols on 4 entries give k =
        // 2, so devices 0 and 1 are tried.
        for (int i = 0; i < k && i < p.device_list.size(); i++) {
            dprintfx(DBG_DETAIL | DBG_ADAPTER, "Device = %s, Protocol = %s, Subsystem = %s\n",
                     p.device_list[i].c_str(), p.protocol_list[i].c_str(),
                     i < p.subsystem_list.size() ? p.subsystem_list[i].c_str() : "");
            if (strcasecmp(req->comm.c_str(), p.protocol_list[i].c_str()) != 0) continue;
            ZV_MACHINE_LOCK_READ(first->machineLock(), first->name());
            // The cast gives null both for a device the machine lacks and for an adapter that is
            // no switch adapter; either way the loop goes on to the next device.
            auto *sw = dynamic_cast<ZvSwitchAdapter *>(
                first->get_adapter_and_port(p.device_list[i].c_str()));
            if (sw != nullptr) {
                network_id = sw->getSwitchNetworkId();
                dprintfx(DBG_DETAIL, "The network id of adapter %s on machine %s is %llu.\n",
                         p.device_list[i].c_str(), first->name(),
                         static_cast<unsigned long long>(network_id));
            }
            ZV_MACHINE_LOCK_RELEASE(first->machineLock(), first->name());
        }
        // Still 0 when no device matched the request's protocol, none was a switch adapter, or the
        // adapter itself reported 0. The start is refused rather than going on without a network.
        if (network_id == 0) {
            dprintfx(DBG_ALWAYS,
                     "Invalid input adapter usage! Could not find valid network id for sn_single "
                     "job on machine %s.\n",
                     first->name());
            return START_NO_NETWORK_ID;
        }
    }
    return START_OK;
}
