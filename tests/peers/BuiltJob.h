// A job as a job-queue daemon builds it before sending it: a central
// manager job with its steps, each with its state and flags.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ClusterInfo.h"

struct StepSpec {
    int number;
    int state = STATE_IDLE;
    int flags = 0;
    const char *id = nullptr;                // the identifier sent; null: the job's and the number
    std::vector<std::string> machines = {};  // where a started step runs
    bool scale_across = false;
    bool distribute = false;  // the copy a local cluster is handed
};

struct JobSpec {
    std::string host;
    int number;
    std::vector<StepSpec> steps;
    time_t queued = 1700000000;
    std::string submitting_cluster;
    bool recurring = false;
    std::string user = "ann";
};

// A job as the daemon builds it; the caller releases the reference.
inline cmJob *buildJob(const JobSpec &spec) {
    cmJob *job = dynamic_cast<cmJob *>(Job::createNew());
    job->get_ref("test");
    job->scheddHost(spec.host.c_str());
    job->number(spec.number);
    job->createId();
    job->queued(spec.queued);
    job->credentialUser(spec.user.c_str());
    if (!spec.submitting_cluster.empty()) {
        auto *info = new ClusterInfo;
        info->submitting_cluster = spec.submitting_cluster.c_str();
        job->clusterInfo(info);
    }
    for (const StepSpec &s : spec.steps) {
        cmStep *step = new cmStep;
        std::string id = s.id != nullptr ? std::string(s.id)
                                         : std::string(job->id()) + "." + std::to_string(s.number);
        step->id(id.c_str());
        step->number(s.number);
        step->insertState(static_cast<Step::state_code>(s.state));
        step->flags(s.flags);
        step->setRecurring(spec.recurring ? 1 : 0);
        Vector<string> machines;
        for (const std::string &m : s.machines) machines.insert(string(m.c_str()));
        step->runningOn(machines);
        if (s.scale_across) step->stepVars().scaleAcross(1);
        if (s.distribute) step->stepVars().setDistribute();
        job->addStep(step);
    }
    return job;
}
