#include "cm/request/MoveJobCommand.h"

#include "cm/daemon/MoveJobOrder.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/MachineAddresses.h"
#include "lib/config/RemoteCmdParms.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const CALLER = "MoveCommand::do_command";
const char *const TOOL = "zvmovejob";

// A scale-across job that only its main cluster may move: one held there,
// or one distributed from there.
bool mainClustersJob(cmStep *step) {
    if (!step->stepVars().scaleAcross()) return false;
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr && cluster->isScaleAcrossMain()) return true;
    Job *job = step->job();
    if (job == nullptr) return false;
    Job::step_cursor_t link = nullptr;
    auto *first = dynamic_cast<Step *>(job->getFirstJobStep(link));
    return first != nullptr && first->stepVars().isDistribute();
}

// The first check step fails, its text in why; 0 when it passes.
int movability(cmStep *step, const char *job_id, string &why) {
    Job *job = step->job();
    if (job != nullptr && job->step_type() == Job::INTERACTIVE) {
        dprintfToBuf(why, 57, 4,
                     "%s: 7315-385 Cannot move job %s because interactive jobs cannot be moved.\n",
                     TOOL, job_id);
        return -1;
    }
    int state = step->state();
    if (state != STATE_IDLE && state != STATE_HOLD && state != STATE_NOTQUEUED) {
        dprintfToBuf(why, 57, 2,
                     "%s: 7315-383 Cannot move job %s because step %s is not in an idle state, "
                     "current state is %s.\n",
                     TOOL, job_id, step->id(), Step::stateName(state));
        return MoveJobInboundTransaction::MOVE_JOB_NOT_IDLE;
    }
    if (step->moveJobHold()) {
        dprintfToBuf(why, 57, 7,
                     "%s: 7315-388 Cannot move job %s because the job is already in the process "
                     "of being moved.\n",
                     TOOL, job_id);
        return MoveJobInboundTransaction::MOVE_JOB_NOT_IDLE;
    }
    if (mainClustersJob(step)) {
        dprintfToBuf(why, 57, 8,
                     "%s: 7315-390 Cannot move job %s because it is a scale_across job on the main "
                     "cluster.\n",
                     TOOL, job_id);
        return -1;
    }
    if (step->isContainerStep()) {
        dprintfToBuf(why, 57, 9,
                     "%s: 7315-391 Cannot move job %s because step %s is a flexible job step\n",
                     TOOL, job_id, step->id());
        return -1;
    }
    return 0;
}

}  // namespace

MoveJobInboundTransaction::~MoveJobInboundTransaction() {
    release_refs(&step_list);
    step_list.clear();
}

int MoveJobInboundTransaction::readRequest() {
    dprintfx(DBG_ALWAYS, "Got MoveJob command\n");
    dprintfx(DBG_TRANSACTION, "@@@ MoveJob\n");
    record = std::make_unique<ZvMoveJobParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS, "Error found processing MoveJob command\n");
    return 1;
}

void MoveJobInboundTransaction::act() {
    std::unique_ptr<ZvMoveJobParms> p = std::move(record);
    if (!initialize_for_usercommand(p.get())) {
        dprintfx(DBG_ALWAYS, "Error found processing MoveJob command\n");
        errorCode = send_ack(-1) > 0;
        return;
    }
    // A request another cluster's central manager forwarded is answered to
    // that cluster, known by the connection alone.
    ZvMCluster *from =
        ZvMCluster::clusterOfCentralManagerAt(MachineAddresses::peerOf(stream->get_fd()));
    if (from != nullptr) {
        delete p->remote_cmd_parms;
        p->remote_cmd_parms = new RemoteCmdParms(from->getMyName());
        from->rel_ref(__PRETTY_FUNCTION__);
    }
    CmdJobList.insert(p->job_id);
    if (!isAdministrator(CmdUser)) {
        dprintfx(DBG_ALWAYS, "Zorvane administrator must issue MoveJob command\n");
        errorCode = send_ack(-1) > 0;
        return;
    }
    CmdStepFound = 0;
    scan_cmdjoblist(&step_list);
    if (step_list.size() == 0) {
        dprintfx(DBG_ALWAYS, "Job %s does not exist.\n", p->job_id.c_str());
        errorCode = send_ack(MOVE_JOB_NO_JOB) > 0;
        return;
    }

    // Checked before the answer, so that a job that cannot be moved is not
    // reported as moving.
    cm::thecm->lockQueues(CALLER);
    int result = process_step_list(step_list, p.get());
    cm::thecm->unlockQueues(CALLER);
    errorCode = send_ack(result) > 0;
    if (result != 0) return;
    dprintfx(DBG_ALWAYS, "User %s requested to move job %s to cluster %s\n", CmdUser.c_str(),
             p->job_id.c_str(), p->cluster_name.c_str());

    cmMachine *schedd = step_list[0]->cm_machine;
    if (schedd == nullptr) {
        // Not expected of a step a job-queue daemon reported: the holds go
        // again rather than stay with no order out.
        dprintfx(DBG_ALWAYS, "Job %s has no job-queue daemon to move it.\n", p->job_id.c_str());
        MoveJobOutboundTransaction::releaseSteps(step_list);
        return;
    }
    auto *order = new MoveJobOutboundTransaction(p.release(), schedd, step_list);
    order->origin(ZV_XactCM);
    order->destination(ZV_XactSchedd);
    order->get_ref(__PRETTY_FUNCTION__);
    if (!schedd->queueSchedd(order)) {
        dprintfx(DBG_ALWAYS, "The move order of job %s cannot be queued to the schedd on %s.\n",
                 order->moveJobParms()->job_id.c_str(), schedd->name());
        MoveJobOutboundTransaction::releaseSteps(step_list);
    }
    order->rel_ref(__PRETTY_FUNCTION__);
    if (cm::thecm->inbound_updated_queue.load() == 1) {
        dprintfx(DBG_ALWAYS, "Tapping the negotiator thread.\n");
        cm::thecm->tapNegotiatorThread();
    }
}

int MoveJobInboundTransaction::check_step(cmStep *) {
    CmdStepFound = 1;
    return 1;
}

int MoveJobInboundTransaction::process_step_list(SimpleVector<cmStep *> &steps, ZvMoveJobParms *p) {
    for (int i = 0; i < steps.size(); i++) {
        string why;
        int result = movability(steps[i], p->job_id.c_str(), why);
        if (result == 0) continue;
        if (p->remote_cmd_parms != nullptr)
            ZvNetProcess::sendCmdReturnData(p->remote_cmd_parms, CmdParms::CMD_FROM_CM, 1,
                                            MoveJobCmd, result, why);
        return result;
    }
    for (int i = 0; i < steps.size(); i++) {
        cmStep *step = steps[i];
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        cm::thecm->dequeue_step(step);
        step->setMoveJobHold();
        cm::thecm->enqueue_step(step);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        step->refreshQueryCopy();
    }
    cm::thecm->inbound_updated_queue = 1;
    return 0;
}
