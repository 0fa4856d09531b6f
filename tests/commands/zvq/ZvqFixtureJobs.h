// Jobs for zvq's fixture back-end: an answer to a job query as the central
// manager writes it (each job, then the ending integer, in one record of
// one fragment), made from a plain description of the jobs and their steps.
#pragma once

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "lib/fwork/NetStream.h"
#include "lib/hxv/Shape5D.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "tests/support/MemoryStream.h"

namespace zvq_fixture {

struct StepShape {
    int state = STATE_IDLE;
    int flags = 0;  // Step::flag_bits
    int prio = 50;
    int queue_sysprio = 0;
    std::string job_class = "small";
    std::vector<std::string> machines;  // where a started step runs
    std::string cluster_option;
    int mode = Step::SERIAL;
    std::string hx_block;  // with mode HALVEX
    int hx_nodes = 0;      // compute nodes of the Halvex shape (A side)
    int hx_job_status = -1;
    hxv_block_status hx_block_status = HXV_BLOCK_NAV;
};

struct JobShape {
    std::string host = "127.0.0.1";
    int number = 1;
    std::string owner = "alice";
    time_t queued = 1700000000;
    std::vector<StepShape> steps;
};

inline Job *makeJob(const JobShape &shape) {
    Job *job = Job::createNew();
    job->get_ref("fixture");
    job->scheddHost(shape.host.c_str());
    job->number(shape.number);
    job->createId();
    job->credentialUser(shape.owner.c_str());
    job->queued(shape.queued);
    for (size_t i = 0; i < shape.steps.size(); i++) {
        const StepShape &s = shape.steps[i];
        Step *step = Step::createNew();
        step->id((std::string(job->id()) + "." + std::to_string(i)).c_str());
        step->number(static_cast<int>(i));
        step->insertState(static_cast<StepState>(s.state));
        step->flags(s.flags);
        step->prio(s.prio);
        step->queueSysprio(s.queue_sysprio);
        step->mode(static_cast<Step::parallel_mode>(s.mode));
        step->stepVars().jobClass(s.job_class.c_str());
        if (!s.cluster_option.empty()) step->stepVars().clusterOption(s.cluster_option.c_str());
        if (!s.machines.empty()) {
            Vector<string> names(0, 5);
            for (const std::string &m : s.machines) names.insert(string(m.c_str()));
            step->runningOn(names);
        }
        if (!s.hx_block.empty()) {
            step->hxStepBlock(s.hx_block.c_str());
            Shape5D shape5d;
            shape5d.setABCDE(s.hx_nodes, 1, 1, 1, 1);
            step->hxStepShape(shape5d);
            step->hxJobStatus(s.hx_job_status);
            step->hxBlockStatus(s.hx_block_status);
        }
        job->addStep(step);
    }
    return job;
}

// The answer's record for jobs; empty when a job cannot be written.
inline std::vector<char> answerRecord(const std::vector<JobShape> &jobs, size_t room = 1 << 22) {
    MemoryStream s(room);
    for (const JobShape &shape : jobs) {
        Job *job = makeJob(shape);
        bool ok = Element::route(s, job) != 0;
        job->rel_ref("fixture");
        if (!ok) return {};
    }
    Element *end = Element::allocate_int(0);
    bool ok = Element::route(s, end) != 0;
    end->deallocate();
    if (!ok) return {};
    std::vector<char> body = s.bytes();
    unsigned int word = 0x80000000u | static_cast<unsigned int>(body.size());
    std::vector<char> record(4);
    for (int i = 0; i < 4; i++) record[i] = static_cast<char>(word >> (24 - 8 * i));
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

inline bool writeAnswer(const std::string &path, const std::vector<JobShape> &jobs,
                        size_t room = 1 << 22) {
    std::vector<char> record = answerRecord(jobs, room);
    if (record.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
    return static_cast<bool>(out);
}

}  // namespace zvq_fixture
