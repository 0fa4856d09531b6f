// After the hand-over: each direct victim of a preemption search gets the
// step as its preemptor, and each top dog the search took is planned anew
// at its new earliest start. One step lock at a time: the preempting
// step's is let go while a victim's or a top dog's step's is held.
#include "cm/backfill/Hard.h"
#include "cm/backfill/PreemptSearch.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/place/Accumulator.h"
#include "cm/step/StepLockSteps.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/Clock.h"

void PreemptSearch::markDirectVictims() {
    for (cmStep *v : dirPreemptDepList) {
        stepLockRelease(cm_step);
        stepLockWrite(v);
        if (cm_step->mode() == Step::HALVEX && dirPreemptDepList.size() == 1 &&
            solution->hxBlock() != nullptr && v->hxBlock() != nullptr &&
            solution->hxBlock()->shape().getNodeCount() == v->hxBlock()->shape().getNodeCount())
            handOverBlock(v);
        const time_t now = Clock::current()->now();
        v->preemptor = cm_step->id();
        v->preempted_time = now;
        v->preemptor_end_time = cm_step->expectedEndTime(now);
        v->pmpt_state = cmStep::RN;
        v->pmpt_event = cmStep::P;
        v->generatePreemptionLog();
        v->log_preempted_resources();
        const string text = v->generatePreemptionRASMsg();
        if (RASMsg *msg = preemptDetail(cm_step)) msg->appendRawData(">:%s", text.c_str());
        stepLockRelease(v);
        stepLockReadToPromote(cm_step);
    }
}

void PreemptSearch::handOverBlock(cmStep *v) {
    v->leaveBlockInitialized(true);
    cmHxBlock *block = v->hxBlock();
    block->get_ref(__PRETTY_FUNCTION__);  // across the hand-over of the locks
    // The victim's block stays up for the step, so the step's own request
    // is no longer one to keep.
    cmHxBlockManager *blocks = cm::thecm->hx_block_manager;
    const std::string requested(cm_step->stepVars().hxBlock().c_str());
    ZV_LOCK_WRITE(blocks->lock, "hx_block_manager.lock");
    blocks->blocks_to_keep.remove(requested);
    ZV_LOCK_RELEASE(blocks->lock, "hx_block_manager.lock");
    stepLockRelease(v);
    stepLockWrite(cm_step);
    cm_step->stepVars().hxBlock(block->name().c_str());
    cm_step->targetBlock(block->name().c_str());
    cm_step->hxBlock(block);
    stepLockRelease(cm_step);
    stepLockWrite(v);
    solution->hxBlock(block);
    block->rel_ref(__PRETTY_FUNCTION__);
}

void PreemptSearch::replanTopDogs() {
    RASModule *ras = RASModule::getDefRASModule();
    for (cmStep *u : top_dogs_to_reschedule) {
        stepLockRelease(cm_step);
        stepLockReadToPromote(u);
        const bool detail = ras != nullptr && ras->isEnabledDP();
        if (detail && u->sumRASMsg == nullptr) {
            u->sumRASMsg = new RASMsg(RAS_INFO);
            u->sumRASMsg->setSubject("cycle %d preempted top-dog step %s schedule process summary",
                                     cm::thecm->cycle, u->id());
            u->sumRASMsg->setJobStepID(u->id());
        }
        const bool planned = hard.compute_top_dog_start_time(u) != nullptr;
        if (planned)
            dprintfx(DBG_SCHEDULE,
                     "BF PR: Future start time successfully recomputed for top-dog %s\n", u->id());
        else
            dprintfx(DBG_ALWAYS,
                     "BF PR: ERROR: After preempting top-dog %s, can't recompute its future start "
                     "time!!\n",
                     u->id());
        if (detail && u->sumRASMsg != nullptr) {
            if (RASMsg *sum = cm_step->sumRASMsg) {
                sum->appendRawData(">:%s", u->sumRASMsg->_msg.subject);
                if (planned)
                    sum->appendRawData(">:Future start time successfully recomputed for top-dog %s",
                                       u->id());
                else
                    sum->appendRawData(
                        ">:After preempting top-dog %s, can't recompute its future start time",
                        u->id());
            }
            ras->printMsg(u->sumRASMsg, __PRETTY_FUNCTION__, __LINE__);
            delete u->sumRASMsg;
            u->sumRASMsg = nullptr;
        }
        stepLockRelease(u);
        stepLockReadToPromote(cm_step);
    }
}
