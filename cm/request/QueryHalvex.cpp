/*
 * Loads a Halvex machine object on request and routes it to the tool, or sends 0 when that cannot
 * be done. act() calls serve() only for a decoded record from a verified requester; serve() loads
 * under the machine object's lock and calls answer() while still holding it. Whole-machine,
 * midplane and drain-list queries share the process's hx_query_machine, whereas a block query
 * fills an object of its own. A false from serve() means nothing was sent, which is what lets
 * act() send the 0.
 */
#include "cm/request/QueryHalvex.h"

#include <strings.h>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const DO_COMMAND = "virtual void QueryHalvex::do_command()";

}  // namespace

QueryHalvex::~QueryHalvex() {}

// 1 is returned even for a record that cannot be read: decoded remembers the failure, and act()
// still has to send the tool its 0.
int QueryHalvex::readRequest() {
    dprintfx(DBG_DETAIL, "Got Query Halvex command\n");
    dprintfx(DBG_TRANSACTION, "@@@ QueryHalvex\n");
    record = std::make_unique<QueryParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    decoded = Element::route_decode(*stream, e) != 0;
    if (!decoded) dprintfx(DBG_ALWAYS, "QueryHalvex cannot receive QueryParms.\n");
    return 1;
}

bool QueryHalvex::serve() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    cm *process = cm::thecm;
    if (cluster == nullptr || !cluster->get_hx_enabled() || !cluster->get_hx_active()) {
        dprintfx(DBG_ALWAYS, "%s: Halvex is not enabled or is not active\n", DO_COMMAND);
        return false;
    }
    if (process == nullptr || process->hx_manager == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: Halvex active but HxManager not initialized\n", DO_COMMAND);
        return false;
    }
    if (CmdT == QUERY_ALL || CmdT == QUERY_HX_MIDPLANE || CmdT == QUERY_HX_DRAINLIST) {
        cmHxMachine *machine = process->hx_query_machine;
        if (machine == nullptr) return false;
        // These three kinds of query all load into this one object, so without the write lock a
        // second load could change it while answer() routes it.
        ZV_LOCK_WRITE(machine->lock, "hx_query_machine.lock");
        // Only the first name is compared with "all", ignoring case: {"ALL"} sets no limit, while
        // {"R00", "all"} is still limited. The size test comes first so that an empty list is not
        // indexed.
        bool limited = CmdT == QUERY_HX_MIDPLANE && CmdBlockList.size() > 0 &&
                       strcasecmp(CmdBlockList[0].c_str(), "all") != 0;
        bool drain_list = CmdT == QUERY_HX_DRAINLIST;
        int rc = process->hx_manager->loadResources(machine, cmHxManager::LOAD_QUERY);
        if (!drain_list) process->hx_manager->readHXDrainFile(machine);
        bool loaded = rc == HxManager::ZV_HX_SUCCESS;
        if (!loaded) {
            dprintfx(DBG_ALWAYS, "%s: ERROR loading HxMachine for Halvex Query\n", DO_COMMAND);
        } else {
            if (!drain_list) {
                process->hx_manager->getHxJobCounts(machine->jobsInQueue, machine->jobsRunning);
                machine->setLastUpdate();
                if (limited) machine->enableMPRoute(CmdBlockList);
            }
            answer(machine, limited);
        }
        ZV_LOCK_RELEASE(machine->lock, "hx_query_machine.lock");
        // Tells whether the load worked, not whether the sending did: after a failed send, false
        // would make act() add a 0 behind the 1.
        return loaded;
    }
    if (CmdT == QUERY_HX_BLOCK) {
        if (process->hx_block_manager == nullptr) return false;
        cmHxMachine made;
        // The query copy's name is read before the new object's lock is
        // taken, so that the two are never held together.
        if (process->hx_query_machine != nullptr) {
            ZV_LOCK_READ(process->hx_query_machine->lock, "hx_query_machine.lock");
            made.machineSerial = process->hx_query_machine->machineSerial;
            ZV_LOCK_RELEASE(process->hx_query_machine->lock, "hx_query_machine.lock");
        }
        ZV_LOCK_WRITE(made.lock, "hx_query_machine.lock");
        bool loaded = process->hx_block_manager->loadBlocks(&made, CmdBlockList, CmdUser) == 0;
        if (!loaded)
            dprintfx(DBG_ALWAYS, "%s: ERROR loading blocks for Halvex Query\n", DO_COMMAND);
        else
            answer(&made, false);
        ZV_LOCK_RELEASE(made.lock, "hx_query_machine.lock");
        return loaded;
    }
    // A flag word equal to none of the four values, such as QUERY_ALL with one more bit set, ends
    // here and is answered with 0.
    return false;
}

void QueryHalvex::answer(HxMachine *machine, bool limited) {
    int one = 1;
    if ((errorCode = stream->route(one)) <= 0 || !stream->endofrecord(TRUE)) {
        dprintfx(DBG_ALWAYS, "%s: Failed to send the status of the Halvex Query\n", DO_COMMAND);
    } else {
        stream->routeFlag(zv_route_word(ZV_XactCM, ZV_XactAPI, QueryHxCmd));
        if ((errorCode = Element::route(*stream, machine)) <= 0)
            dprintfx(DBG_ALWAYS, "%s: Failed to send the Halvex machine\n", DO_COMMAND);
    }
    // The limit sits in the shared object, so it is lifted even when a send failed; otherwise it
    // would outlast this query.
    if (limited) machine->enableMPRoute();
    stream->routeFlag(0);
}

void QueryHalvex::act() {
    std::unique_ptr<QueryParms> p = std::move(record);
    // Clearing decoded sends an unverified requester down the same path as an unreadable record,
    // so serve() is not called.
    if (decoded && !initialize_for_usercommand(p.get())) {
        dprintfx(DBG_ALWAYS, "%s: the requester is not verified; no Halvex data is sent.\n",
                 DO_COMMAND);
        decoded = false;
    }
    CmdBlockList = p->block_list;
    CmdT = p->flag;
    p.reset();
    dprintfx(DBG_DETAIL, "QueryHalvex::do_command - user issuing the request: %s\n",
             CmdUser.c_str());
    stream->encode();
    if (!decoded || !serve()) {
        int zero = 0;
        if ((errorCode = stream->route(zero)) <= 0 || !stream->endofrecord(TRUE))
            dprintfx(DBG_ALWAYS, "%s: Failed to send the status of the Halvex Query\n", DO_COMMAND);
    }
    // After a success this ends the object's record, which answer() leaves open; after a 0 it
    // follows a record that is already closed.
    if (!stream->endofrecord(TRUE))
        dprintfx(DBG_ALWAYS, "%s: Failed to send endofrecord\n", DO_COMMAND);
}
