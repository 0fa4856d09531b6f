// Answers to a job queue summary query as the central manager writes them,
// made here: the summaries, then the ending integer, as one record.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "lib/job/Job.h"
#include "lib/job/JobSummary.h"
#include "lib/sdo/Element.h"
#include "tests/support/MemoryStream.h"

namespace query_test {

struct SummaryShape {
    const char *name;
    int running, pending, waiting, held, preempted;
};

// The summaries, or a job in place of each summary named "<job>", then the
// ending integer, into the file at path.
inline bool writeSummaryFile(const std::string &path, const std::vector<SummaryShape> &summaries,
                             int ending = 0) {
    MemoryStream s(1 << 20);
    for (const SummaryShape &shape : summaries) {
        Context *c = nullptr;
        if (std::string(shape.name) == "<job>") {
            c = Job::createNew();
        } else {
            auto *summary = new JobSummary(shape.name);
            summary->running = shape.running;
            summary->pending = shape.pending;
            summary->waiting = shape.waiting;
            summary->held = shape.held;
            summary->preempted = shape.preempted;
            c = summary;
        }
        c->get_ref("test");
        bool ok = Element::route(s, c) != 0;
        c->rel_ref("test");
        if (!ok) return false;
    }
    Element *end = Element::allocate_int(ending);
    bool ok = Element::route(s, end) != 0;
    end->deallocate();
    if (!ok) return false;
    std::vector<char> body = s.bytes();
    unsigned int word = 0x80000000u | static_cast<unsigned int>(body.size());
    std::vector<char> record;
    for (int i = 0; i < 4; i++) record.push_back(static_cast<char>(word >> (24 - 8 * i)));
    record.insert(record.end(), body.begin(), body.end());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
    return static_cast<bool>(out);
}

}  // namespace query_test
