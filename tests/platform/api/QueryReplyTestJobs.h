// Answers to a job query as the central manager writes them, made here: jobs
// of host "qh" numbered 1..n with steps n.0.., then the ending integer.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "lib/fwork/NetStream.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "tests/support/MemoryStream.h"

namespace query_test {

struct JobShape {
    const char *owner;
    int steps;
};

// Writes the jobs, then the ending integer, to s.
inline bool writeJobs(NetStream &s, const std::vector<JobShape> &jobs, int ending = 0) {
    int number = 0;
    for (const JobShape &shape : jobs) {
        Job *job = Job::createNew();
        job->get_ref("test");
        job->scheddHost("qh");
        job->number(++number);
        job->createId();
        job->credentialUser(shape.owner);
        for (int i = 0; i < shape.steps; i++) {
            Step *step = Step::createNew();
            step->id((std::string(job->id()) + "." + std::to_string(i)).c_str());
            step->state(i % 2 == 0 ? STATE_IDLE : STATE_HOLD);
            job->addStep(step);
        }
        bool ok = Element::route(s, job) != 0;
        job->rel_ref("test");
        if (!ok) return false;
    }
    Element *end = Element::allocate_int(ending);
    bool ok = Element::route(s, end) != 0;
    end->deallocate();
    return ok;
}

// The answer's body bytes.
inline std::vector<char> jobBytes(const std::vector<JobShape> &jobs, int ending = 0) {
    MemoryStream s(1 << 22);
    if (!writeJobs(s, jobs, ending)) return {};
    return s.bytes();
}

// The answer as it comes over a connection: one record of one fragment.
inline std::vector<char> jobRecord(const std::vector<JobShape> &jobs, int ending = 0) {
    std::vector<char> body = jobBytes(jobs, ending);
    unsigned int word = 0x80000000u | static_cast<unsigned int>(body.size());
    std::vector<char> record(4 + body.size());
    for (int i = 0; i < 4; i++) record[i] = static_cast<char>(word >> (24 - 8 * i));
    std::copy(body.begin(), body.end(), record.begin() + 4);
    return record;
}

// That answer, into the file at path.
inline bool writeJobFile(const std::string &path, const std::vector<JobShape> &jobs,
                         int ending = 0) {
    std::vector<char> record = jobRecord(jobs, ending);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
    return static_cast<bool>(out);
}

}  // namespace query_test
