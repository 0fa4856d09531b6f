// What a fake job-queue daemon sends: jobs with their steps, written as a
// job list (each job routed, the list ended by an integer element, or cut
// short or spoiled), and the orders the central manager queues for it,
// recorded by code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/TransAction.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "tests/peers/BuiltJob.h"
#include "tests/support/MemoryStream.h"

enum class ListEnd { INTEGER, NONE, STRING };

// The bytes of a job list of the jobs, ended as asked; for a 181 reply each
// job is followed by two zero map identifiers.
inline std::vector<char> jobListBytes(const std::vector<JobSpec> &jobs, ListEnd end,
                                      bool with_maps = false) {
    MemoryStream out(1 << 22);
    for (const JobSpec &spec : jobs) {
        cmJob *job = buildJob(spec);
        Element::route(out, job);
        job->rel_ref("test");
        if (with_maps) {
            int none = 0;
            out.route(none);
            out.route(none);
        }
    }
    if (end == ListEnd::INTEGER) {
        Element *e = Element::allocate_int(0);
        Element::route(out, e);
        e->deallocate();
    } else if (end == ListEnd::STRING) {
        Element *e = Element::allocate_string("end");
        Element::route(out, e);
        e->deallocate();
    }
    return out.bytes();
}

// A decoding stream over a copy of the bytes.
class JobListStream {
public:
    explicit JobListStream(const std::vector<char> &bytes) : copy(bytes) {
        if (copy.empty()) copy.push_back(0);
        d.dptr = copy.data();
        d.dsize = static_cast<int>(bytes.size());
        stream = std::make_unique<ZvStream>(d, XDR_DECODE);
        stream->setCommonVersion(ZV_PROTOCOL_VERSION);
    }
    ZvStream &get() { return *stream; }

private:
    std::vector<char> copy;
    datum d{};
    std::unique_ptr<ZvStream> stream;
};

// The codes of the orders queued to one daemon's machine, in order: its
// send queue records them instead of sending.
class OrderRecorder {
public:
    explicit OrderRecorder(cmMachine *machine)
        : machine(machine),
          queue(std::make_unique<MachineQueue>(machine, ZV_XactSchedd, "127.0.0.1", 1)) {
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            std::lock_guard<std::mutex> hold(mtx);
            recorded.push_back(tx.getCommand());
            return 1;
        });
        machine->setScheddQueue(queue.get());
    }
    ~OrderRecorder() {
        queue->waitIdle(10000);
        machine->setScheddQueue(nullptr);
    }
    OrderRecorder(const OrderRecorder &) = delete;
    OrderRecorder &operator=(const OrderRecorder &) = delete;

    // What was queued, once the queue has taken it all.
    std::vector<int> codes() {
        EXPECT_EQ(queue->waitIdle(10000), 0);
        std::lock_guard<std::mutex> hold(mtx);
        return recorded;
    }

private:
    cmMachine *machine;
    std::unique_ptr<MachineQueue> queue;
    std::mutex mtx;
    std::vector<int> recorded;
};
