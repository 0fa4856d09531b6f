// Intake of one job-queue daemon's job list into empty queues: 10,000 jobs
// of 2 steps decoded from one stream and merged (initialised, indexed,
// admitted, tested against the scheduler). Reported as steps per second;
// the queues are emptied again outside the timing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/BuiltJob.h"
#include "tests/support/MemoryStream.h"

namespace {

constexpr int JOBS = 10000;
constexpr int STEPS = 2;

struct Process {
    Process() {
        Thread::setup();
        config.read(
            "SYSPRIO = 50\nuser default {\n}\ngroup default {\n}\n"
            "class default {\n  user default {\n  }\n}\nmachine node1 {\n}\n");
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1", 0));
        schedd->machine_flags = SCHEDD_UP;
        auto *s = new HoldandDefer;
        s->internal_scheduler = HOLD_AND_DEFER_ALGO;
        process.the_scheduler = s;
        MemoryStream out(1u << 30);
        for (int j = 0; j < JOBS; j++) {
            JobSpec spec;
            spec.host = "node1";
            spec.number = j;
            spec.queued = 1700000000 + j;
            spec.user = "u" + std::to_string(j % 50);
            for (int k = 0; k < STEPS; k++) spec.steps.push_back({k});
            cmJob *job = buildJob(spec);
            Element::route(out, job);
            job->rel_ref("test");
        }
        Element *end = Element::allocate_int(0);
        Element::route(out, end);
        end->deallocate();
        bytes = out.bytes();
    }
    cm process;
    cmTestConfig config;
    cmMachine *schedd = nullptr;
    std::vector<char> bytes;
};

Process &process() {
    static Process p;
    return p;
}

// Every merged step leaves through the terminated filing, and its job with
// the last of them.
void empty(cm &p) {
    cm::thecm->lockQueues("bench");
    std::vector<cmStep *> held;
    for (cmStep *s = p.global_steppath.first(); s != nullptr; s = p.global_steppath.next())
        held.push_back(s);
    for (cmStep *s : held) {
        s->get_ref("bench");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        cm::thecm->dequeue_step(s);
        s->state(STATE_TERMINATED);
        cm::thecm->enqueue_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        s->rel_ref("bench");
    }
    cm::thecm->unlockQueues("bench");
}

void BM_IntakeOfOneStream(benchmark::State &state) {
    Process &pr = process();
    cm &p = pr.process;
    for (auto _ : state) {
        std::vector<char> copy = pr.bytes;
        datum d;
        d.dptr = copy.data();
        d.dsize = static_cast<int>(copy.size());
        ZvStream s(d, XDR_DECODE);
        s.setCommonVersion(ZV_PROTOCOL_VERSION);
        SimpleVector<cmJob *> jobs(0, JOBS);
        if (cm::receive_steps(s, &jobs, JobNewCmd, pr.schedd) != 1 || jobs.size() != JOBS) {
            state.SkipWithError("the list was not read whole");
            break;
        }
        cm::mark_received_jobs(&jobs, JobNewCmd, pr.schedd);
        cm::thecm->lockQueues("bench");
        cm::process_received_steps(&jobs);
        cm::thecm->unlockQueues("bench");
        state.PauseTiming();
        for (int i = 0; i < jobs.size(); i++) jobs[i]->rel_ref("bench");
        if (p.global_steppath.count() != JOBS * STEPS) state.SkipWithError("steps are missing");
        empty(p);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * JOBS * STEPS);
}
BENCHMARK(BM_IntakeOfOneStream)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
