/*
 * Classifies a step by its state, and tells whether its cluster's scale-across role lets a vacated
 * step be found idle.
 */
#include "cm/daemon/StepRunStates.h"

#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"

bool inRun(cmStep *step, bool idle_too) {
    switch (step->state()) {
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_RUNNING:
        case STATE_VACATE_PENDING:
        case STATE_PREEMPT_PENDING:
        case STATE_PREEMPTED:
        case STATE_RESUME_PENDING:
            return true;
        case STATE_IDLE:
            return idle_too;
        default:
            return false;
    }
}

bool scaleAcrossVacate(cmStep *step) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr) return false;
    // The two roles use different marks: a local cluster looks at the step's distribute setting,
    // the main cluster at the step's own scale-across flag.
    if (cluster->isScaleAcrossLocal() && step->stepVars().isDistribute()) return true;
    return cluster->isScaleAcrossMain() && step->scaleAcross();
}
