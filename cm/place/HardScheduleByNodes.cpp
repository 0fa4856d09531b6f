// Node placement: a step given by node requirements, walked over the
// cluster's machines at the current virtual space and completed from the
// machines outside its preferences.
#include <algorithm>
#include <string_view>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/halvex/HxBlockID.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/machine/cmMachineGroup.h"
#include "cm/place/Accumulator.h"
#include "cm/place/FreeSlots.h"
#include "cm/place/NodeSearches.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/BitVector.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Finds machines for a step and, when it cannot, records why. The union of the step's machine
// vectors goes to one of three searches: by island, by topology group or over the server path. A
// search result of 1 means placed, and 0 means the step is still short, which one of two
// completions may then make good. The solution builds up in the Accumulator, so the completions
// and the closing checks read what the search left there. A Halvex step also needs a block, which
// is sought after the machines.
constexpr const char *BY_NODES =
    "int Hard::schedule_by_nodes(cmStep*, Accumulator*, uint64_t, int)";

// The keywords that ask for the machines of one topology group.
constexpr std::string_view TOPOLOGY_KEYWORDS[] = {
    "packing_sn",           "super_segment_req", "super_segment_pref", "shuffle_segment_req",
    "shuffle_segment_pref", "sector_req",        "sector_pref",
};

// The match is exact and case-sensitive. "island" and "none" are not in the table because
// schedule_by_nodes settles both before it asks here.
bool isTopologyKeyword(std::string_view keyword) {
    for (std::string_view k : TOPOLOGY_KEYWORDS)
        if (k == keyword) return true;
    return false;
}

bool classNeedsMaster(cmStep *step) {
    return step->class_rec != nullptr &&
           (step->class_rec->flags & ClassRec::CLASS_MASTER_NODE) != 0;
}

int exitWith(int result) {
    dprintfx(DBG_TRACE, "schedule_by_nodes: Exiting(%d)\n", result);
    return result;
}

// The Halvex block search, run with the step's lock promoted; true when
// it found no block or the block could not be bound to the step. A new
// block is named at once; only at the present is it registered in the
// control system. Unchecked: the caller holds the step's lock as a
// promotable read lock, which the strategy's declaration cannot name.
bool halvexBlockFailed(Hard &hard, cmStep *step, Accumulator *acc, int result,
                       int whatfor) NO_THREAD_SAFETY_ANALYSIS {
    ZV_STEP_LOCK_PROMOTE(step->stepLock(), step->id());
    UiList<cmReservation> interfering;
    bool failed = false;
    cmHxBlock *block = nullptr;
    // The search also runs when placement has already ended in -1, but no block is then bound to
    // the step: the branch below takes up acc's block only for another result.
    if (hard.schedule_halvex(step, acc, interfering, whatfor) == -1) {
        dprintfx(DBG_SCHEDULE, "HX: not enough halvex resources for step %s\n", step->id());
        failed = true;
    } else if (result != -1 && (block = acc->hxBlock()) != nullptr) {
        cmHxBlockManager *blocks = cm::thecm->hx_block_manager;
        const bool is_new = block->name().length() == 0;
        if (is_new) {
            // Names the manager holds are passed over.
            ZV_LOCK_READ(blocks->lock, "hx_block_manager.lock");
            block->name(generateBlockID(blocks).c_str());
            ZV_LOCK_RELEASE(blocks->lock, "hx_block_manager.lock");
            dprintfx(DBG_ALWAYS, "ZV: HX: Step %s: assign new block %s which uses %s\n", step->id(),
                     block->name().c_str(), block->useString().c_str());
        }
        block->setCmStep(step);
        // The previous target is compared before targetBlock is overwritten below. When the step
        // moves to another block, the old name leaves blocks_to_keep; an empty target means there
        // is no old name to drop.
        const string &target = step->targetBlock();
        if (target.length() > 0 && target != block->name()) {
            ZV_LOCK_WRITE(blocks->lock, "hx_block_manager.lock");
            blocks->blocks_to_keep.remove(std::string(target.c_str()));
            ZV_LOCK_RELEASE(blocks->lock, "hx_block_manager.lock");
        }
        step->targetBlock(block->name().c_str());
        if (is_new && virtual_spaces().getCurrentVirtualSpace() == 0 &&
            hard.create_halvex_block(step, acc, whatfor) != 0) {
            dprintfx(DBG_SCHEDULE,
                     "HX: error encountered trying to add Halvex block into DB for step %s\n",
                     step->id());
            failed = true;
        }
    }
    ZV_STEP_LOCK_DEMOTE(step->stepLock(), step->id());
    return failed;
}

}  // namespace

// Returns 0 when the step is placed, 1 when another fabric may still do, and -1 when trying one is
// pointless. Inside, result uses a different scale, where 1 is success, so the two must not be
// mixed.
int Hard::schedule_by_nodes(cmStep *step, Accumulator *acc, uint64_t fabric, int whatfor) {
    dprintfx(DBG_TRACE, "schedule_by_nodes: Entered\n");
    cm *process = cm::thecm;
    // The step may have more nodes than acc has room for, so the smaller count bounds the later
    // loops over acc's per-node arrays.
    const int nodes = std::min(step->nodeCount(), acc->max_nodes);
    string reason;

    // Workers are counted from the maximum, while the check further down uses the minimum. A
    // master takes one of the places: a maximum of 4 gives 1 master and 3 workers.
    acc->workers_needed = step->get_maximum_nodes();
    acc->master_needed = 0;
    if (classNeedsMaster(step)) {
        acc->master_needed = 1;
        acc->workers_needed--;
    }

    // This is the union of the nodes' vectors, so a machine offered to two nodes counts once:
    // {1,2} and {2,3} give 3 machines, not 4. A node without a vector adds nothing.
    BitVector machines(NumberOfBits);
    {
        UiList<Node>::cursor_t c = nullptr;
        int i = 0;
        for (Node *n = step->getFirstNode(c); n != nullptr; n = step->getNextNode(c), i++) {
            UiList<Task>::cursor_t tc = nullptr;
            for (Task *t = n->getFirstTask(tc); t != nullptr; t = n->getNextTask(tc))
                t->initializeResourceReqState();
            if (i < step->step_vector.size() && step->step_vector[i] != nullptr)
                machines |= *step->step_vector[i];
        }
    }

    const int in_vectors = machines.count();
    const int minimum = step->get_minimum_nodes();
    if (in_vectors < minimum) {
        string text;
        StepScheduleResult::storeGlobalScheduleResult(
            717, dprintfToBuf(text,
                              "Not enough %s to start step %s completely, available = %d, "
                              "needed = %d\n",
                              "machines", step->id(), in_vectors, minimum));
        dprintfToBuf(reason, "Not enough %s to start step %s, available = %d, needed = %d\n",
                     "machines", step->id(), in_vectors, minimum);
        addNodesReason(DBG_SCHEDULE, reason);
        // A step that scales across goes on in spite of the shortage, with the reason already
        // recorded.
        if (!step->scaleAcross()) return exitWith(-1);
    }

    ZvConfig::this_cluster->getResourceList().initFuture();
    if (cmReservation *res = step->getCurrentReservationWithFR()) {
        res->getResourceList().initFuture();
        res->rel_ref(BY_NODES);
    }

    resetGroupCaches(process, step->nodeCount());

    // A keyword outside the table is a job's keyword, not an inconsistency
    // of this process: the step is refused rather than the process ended.
    const std::string_view topology = step->nodeTopology();
    NodeSearch search{*this, step, acc, machines, fabric, whatfor, reason};
    int result;
    // Island is tested first and so does not depend on the cluster's topology support. Without
    // that support another keyword, such as sector_req, goes to the server path just as none does
    // and is not refused.
    if (topology == "island") {
        result = islandSearch(search);
    } else if (ZvConfig::this_cluster->supportTopologyScheduling() && topology != "none") {
        if (!isTopologyKeyword(topology)) {
            dprintfToBuf(reason,
                         "Step %s specified \"node_topology=%s\", which is not a node topology "
                         "this cluster knows.\n",
                         step->id(), step->nodeTopology());
            addNodesReason(DBG_SCHEDULE, reason);
            return exitWith(-1);
        }
        result = topologySearch(search);
    } else {
        process->pserverpath = whatfor == 1 ? &process->RESserverpath : &process->serverpath;
        result = schedule_by_serverpath(step, acc, acc, process->pserverpath, machines, fabric,
                                        whatfor, nullptr, nullptr);
    }

    // A missing master is not made good by the other machines, nor a
    // search of islands or groups by the rest of the cluster.
    if (result == 0 && acc->master_needed == 0 && !search.topology_scheduling) {
        // The completions report success as 0. It becomes 1 here because 0 in result still stands
        // for a step not yet placed.
        if (statesPreferences(step)) {
            dprintfx(DBG_RESERVATION,
                     "AR: Hard::schedule_by_nodes: step %s: whatfor==%d: calling "
                     "preference_nodes\n",
                     step->id(), whatfor);
            if (preference_nodes(step, acc, whatfor) == 0) result = 1;
        } else if (minimum_nodes(step, acc) == 0) {
            result = 1;
        }
    }
    bool block_failed = false;
    // A result of 0 passes by the block search, since machines are still lacking. A block failure
    // turns even a placed step into -1.
    if (result != 0 && step->mode() == Step::HALVEX) {
        block_failed = halvexBlockFailed(*this, step, acc, result, whatfor);
        if (block_failed) result = -1;
    }

    if (result == 1) {
        if (RASModule::getDefRASModule()->isEnabledDP() && step->scheRASMsg != nullptr) {
            string text;
            step->scheRASMsg->appendRawData("%s", acc->format(text, step, string("5U0")).c_str());
        }
        return exitWith(0);
    }

    if (step->mode() != Step::HALVEX && topology != "island") {
        string available, name = step->id();
        if (search.topology_scheduling) {
            available = string(search.topology_node_satisfy);
            if (topology != "packing_sn") {
                available += " max available machine number at ";
                available += search.group_name;
                available += " index ";
                available += string(search.max_index);
            }
            name += " which specified \"node_topology=";
            name += step->nodeTopology();
            name += "\"";
        } else {
            // These are the machines entered so far, summed over the nodes: 2 for the first and 1
            // for the second read as available = 3.
            int sum = 0;
            for (int i = 0; i < nodes; i++) sum += acc->run_list_count[i];
            available = string(sum);
        }
        dprintfToBuf(reason, "Not enough %s to start step %s, available = %s, needed = %d\n",
                     "machines", name.c_str(), available.c_str(), minimum);
        addNodesReason(DBG_SCHEDULE, reason, "Hard::schedule_by_nodes");
    }

    UiList<Node>::cursor_t c = nullptr;
    int i = 0;
    for (Node *n = step->getFirstNode(c); n != nullptr && i < nodes;
         n = step->getNextNode(c), i++) {
        // Another fabric is worth trying only if each node has enough reusable machines: 2 of them
        // against a minimum of 3 end the call with -1. A node without a vector counts as having 0.
        const BitVector *reusable = acc->stepVector_reusable[i];
        const int count = reusable != nullptr ? reusable->count() : 0;
        dprintfx(DBG_SCHEDULE,
                 "by_nodes: Node %d has %d reusable machines, requires %d as minimal.\n", i, count,
                 n->minInstances());
        if (count < n->minInstances()) {
            dprintfx(DBG_SCHEDULE | DBG_NOHEADER, "\tNo need to try next fabric.\n");
            return -1;
        }
    }
    return exitWith(block_failed ? -1 : 1);
}

// Tells whether the machines in hand cover the nodes' minimums and the master, with machines
// outside the preferences counted in. A step with more nodes than acc has room for fails.
bool verifyIfSatisfyRequire(cmStep *step, Accumulator *acc) {
    UiList<Node>::cursor_t c = nullptr;
    int i = 0;
    for (Node *n = step->getFirstNode(c); n != nullptr; n = step->getNextNode(c), i++) {
        if (i >= acc->max_nodes) return false;
        // A machine on both lists would count twice, so the overlap is taken off: 2 in run_list, 3
        // in non_pref_list and 1 in both make 4.
        const int held = acc->run_list[i].size() + acc->non_pref_list[i].size() -
                         acc->overlap_non_pref_number[i];
        if (held < n->minInstances()) return false;
    }
    return !(classNeedsMaster(step) && acc->master_needed == 1);
}

// Preferences of nodes after the first are not looked at. A memory or SNI affinity counts here
// only in its preferred form.
bool statesPreferences(cmStep *step) {
    Node *first = step->theNode();
    if (first != nullptr && !first->preferences().empty()) return true;
    const McmReq &mcm = step->rsetReq().mcmReq;
    return mcm.memAffinity == MCM_MEM_PREF || mcm.sniAffinity == MCM_SNI_PREF;
}

// The reason is stored as given; only the logged copy loses its final newline, because the log
// format adds its own.
void addNodesReason(uint64_t categories, const string &reason, const char *logged_as) {
    SchedulingReasons::addReason(reason);
    dprintfx(categories, "%s: %s\n", logged_as, withoutFinalNewline(reason.c_str()).c_str());
}
