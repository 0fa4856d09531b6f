// Intake of one job-queue daemon's job list into empty queues: 10,000 jobs
// of 2 steps decoded from one stream and merged (initialised, indexed,
// admitted, tested against the scheduler), reported as steps per second;
// and the heap bytes an idle one-step job holds once merged, at 10^4 and
// 10^5 jobs, with where they go. The queues are emptied again outside the
// timing.
//
// One user's hand-in of one-step jobs, all of one queue second, in lists
// one after another: the user's order falls back to the step identifiers,
// which sort as text ("node1.10.0" before "node1.9.0"), not in arrival
// order, so admission hands keys along most of the user's steps. Run with
// the admission run (1) and with every exchange one by one (0).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/cm/cmBenchSteps.h"
#include "cm/core/cm.h"
#include "cm/daemon/JobNewTransactions.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AdmissionRun.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/BuiltJob.h"
#include "tests/peers/JobList.h"
#include "tests/support/HeapInUse.h"
#include "tests/support/MemoryStream.h"

namespace {

constexpr int JOBS = 10000;
constexpr int STEPS = 2;

// The stream form of jobs jobs of steps steps each, then the end of the list.
std::vector<char> jobList(int jobs, int steps) {
    return routedJobList(
        jobs,
        [steps](int j) -> Job * {
            JobSpec spec;
            spec.host = "node1";
            spec.number = j;
            spec.queued = 1700000000 + j;
            spec.user = "u" + std::to_string(j % 50);
            for (int k = 0; k < steps; k++) spec.steps.push_back({k});
            return buildJob(spec);
        },
        1u << 30);
}

struct Process {
    Process() {
        Thread::setup();
        config.read(
            "SYSPRIO = 50\nuser default {\n}\ngroup default {\n}\n"
            "class default {\n  user default {\n  }\n}\nmachine node1 {\n}\n");
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1", 0));
        schedd->machine_flags = SCHEDD_UP;
        // The eligibility orders to the daemon are refused at once, not
        // kept for resends to a daemon that is not there.
        parked.stop();
        schedd->setScheddQueue(&parked);
        auto *s = new HoldandDefer;
        s->internal_scheduler = HOLD_AND_DEFER_ALGO;
        process.the_scheduler = s;
    }
    const std::vector<char> &twoStepJobs() {
        if (bytes.empty()) bytes = jobList(JOBS, STEPS);
        return bytes;
    }
    QuietLog quiet;
    cm process;
    cmTestConfig config;
    cmMachine *schedd = nullptr;
    std::vector<char> bytes;
    MachineQueue parked{nullptr, ZV_XactSchedd, "127.0.0.1", 1};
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

// Decodes the list into jobs; false unless it was read whole.
bool receive(Process &pr, const std::vector<char> &bytes, SimpleVector<cmJob *> &jobs) {
    std::vector<char> copy = bytes;
    datum d;
    d.dptr = copy.data();
    d.dsize = static_cast<int>(copy.size());
    ZvStream s(d, XDR_DECODE);
    s.setCommonVersion(ZV_PROTOCOL_VERSION);
    if (cm::receive_steps(s, &jobs, JobNewCmd, pr.schedd) != 1) return false;
    cm::mark_received_jobs(&jobs, JobNewCmd, pr.schedd);
    return true;
}

void merge(SimpleVector<cmJob *> &jobs) {
    cm::thecm->lockQueues("bench");
    cm::process_received_steps(&jobs);
    cm::thecm->unlockQueues("bench");
}

void BM_IntakeOfOneStream(benchmark::State &state) {
    Process &pr = process();
    cm &p = pr.process;
    const std::vector<char> &bytes = pr.twoStepJobs();
    for (auto _ : state) {
        SimpleVector<cmJob *> jobs(0, JOBS);
        if (!receive(pr, bytes, jobs) || jobs.size() != JOBS) {
            state.SkipWithError("the list was not read whole");
            break;
        }
        merge(jobs);
        state.PauseTiming();
        for (int i = 0; i < jobs.size(); i++) jobs[i]->rel_ref("bench");
        if (p.global_steppath.count() != JOBS * STEPS) state.SkipWithError("steps are missing");
        empty(p);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * JOBS * STEPS);
}
BENCHMARK(BM_IntakeOfOneStream)->Unit(benchmark::kMillisecond)->Iterations(3);

// The resident set of the process.
double residentBytes() {
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double heap() {
    return static_cast<double>(heapInUse());
}

// The heap bytes each of n objects that make makes holds while they live.
template <class Make, class Drop>
double heapPer(int n, Make make, Drop drop) {
    std::vector<decltype(make())> made;
    made.reserve(static_cast<size_t>(n));
    const double before = heap();
    for (int i = 0; i < n; i++) made.push_back(make());
    const double after = heap();
    for (auto *m : made) drop(m);
    return (after - before) / n;
}

// Bytes per idle one-step job in the central manager (heap in use in
// every arena, and the resident set): its decoded job (job, step and what
// they own), then what the merge adds (the indexes' entries, the records,
// what initialisation allocates, the locks taken for the first time); and
// the objects apart, for the breakdown in bench/README.md.
void BM_IdleJobMemory(benchmark::State &state) {
    Process &pr = process();
    cm &p = pr.process;
    const int n = static_cast<int>(state.range(0));
    const std::vector<char> bytes = jobList(n, 1);
    for (auto _ : state) {
        malloc_trim(0);
        SimpleVector<cmJob *> jobs(0, n);
        jobs.resize(n);
        jobs.resize(0);
        const double heap0 = heap(), rss0 = residentBytes();
        if (!receive(pr, bytes, jobs) || jobs.size() != n) {
            state.SkipWithError("the list was not read whole");
            break;
        }
        const double heap1 = heap();
        merge(jobs);
        for (int i = 0; i < jobs.size(); i++) jobs[i]->rel_ref("bench");
        const double heap2 = heap(), rss2 = residentBytes();
        if (p.global_steppath.count() != n) state.SkipWithError("steps are missing");
        // What a trim costs with the jobs held (the inactive queue trims
        // after each pass that ended jobs).
        const auto trim_start = std::chrono::steady_clock::now();
        malloc_trim(0);
        state.counters["trim_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - trim_start)
                .count();
        state.counters["bytes_per_job"] = (heap2 - heap0) / n;
        state.counters["rss_per_job"] = (rss2 - rss0) / n;
        state.counters["decoded_per_job"] = (heap1 - heap0) / n;
        state.counters["merge_per_job"] = (heap2 - heap1) / n;
        empty(p);
        state.counters["heap_left_per_job"] = (heap() - heap0) / n;
    }
    constexpr int PARTS = 1000;
    state.counters["sizeof_cmStep"] = sizeof(cmStep);
    state.counters["sizeof_Step"] = sizeof(Step);
    state.counters["sizeof_StepVars"] = sizeof(StepVars);
    state.counters["sizeof_ZvLimit"] = sizeof(ZvLimit);
    state.counters["sizeof_cmJob"] = sizeof(cmJob);
    state.counters["sizeof_string"] = sizeof(string);
    state.counters["sizeof_Semaphore"] = sizeof(Semaphore);
    const double step = heapPer(
        PARTS, [] { return new cmStep; }, [](cmStep *s) { delete s; });
    state.counters["heap_cmStep"] = step;
    state.counters["heap_cmJob"] = heapPer(
        PARTS, [] { return new cmJob; }, [](cmJob *j) { delete j; });
    state.counters["heap_Semaphore"] = heapPer(
        PARTS, [] { return new Semaphore(1, 0); }, [](Semaphore *s) { delete s; });
    state.counters["heap_taken_Semaphore"] = heapPer(
        PARTS,
        [] {
            auto *s = new Semaphore(1, 0);
            s->p();
            s->v();
            return s;
        },
        [](Semaphore *s) { delete s; });
    state.counters["heap_Node"] = heapPer(
        PARTS, [] { return new Node; }, [](Node *x) { delete x; });
    state.counters["heap_Task"] = heapPer(
        PARTS, [] { return new Task(Task::PARALLEL, 1); }, [](Task *x) { delete x; });
    // What a query copy adds to a step, when the cluster keeps them.
    state.counters["heap_query_copy"] = heapPer(
                                            PARTS,
                                            [] {
                                                cmStep *s = new cmStep;
                                                s->get_ref("bench");
                                                s->id("node1.1.0");
                                                s->copyStepForQuery(1);
                                                return s;
                                            },
                                            [](cmStep *s) { s->rel_ref("bench"); }) -
                                        step;
}
BENCHMARK(BM_IdleJobMemory)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// One job of steps steps that carry nothing but their identifier, as a
// daemon may send them: about 40 bytes a step.
std::vector<char> bareStepsJob(int steps) {
    MemoryStream out(static_cast<size_t>(steps) * 64 + 4096);
    auto pair = [&](int spec, Element *value) {
        out.route(spec);
        Element::route(out, value);
        value->deallocate();
    };
    int type = ZV_JobType, end = ZV_SpecEnd;
    out.route(type);
    pair(ZV_VarJobNumber, Element::allocate_int(1));
    pair(ZV_VarJobSchedd, Element::allocate_string("node1"));
    for (int k = 0; k < steps; k++) {
        int spec = ZV_VarJobSteps, step = ZV_StepType;
        out.route(spec);
        out.route(step);
        pair(ZV_VarStepId, Element::allocate_string(("node1.1." + std::to_string(k)).c_str()));
        out.route(end);
    }
    out.route(end);
    Element *last = Element::allocate_int(0);
    Element::route(out, last);
    last->deallocate();
    return out.bytes();
}

// A hand-in of one job of 100,000 steps, refused at the step bound, and
// let go as a refused command lets it go: the resident set before, at its
// peak (the process's), after the refusal (the job's 65,536 steps freed)
// and once the list is let go (release_refused_jobs), in MB.
void BM_RefusedHandIn(benchmark::State &state) {
    Process &pr = process();
    const std::vector<char> bytes = bareStepsJob(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        malloc_trim(0);
        const double rss0 = residentBytes(), heap0 = heap();
        SimpleVector<cmJob *> jobs(0, 5);
        {
            std::vector<char> copy = bytes;
            datum d{copy.data(), static_cast<int>(copy.size())};
            ZvStream s(d, XDR_DECODE);
            s.setCommonVersion(ZV_PROTOCOL_VERSION);
            if (cm::receive_steps(s, &jobs, JobNewCmd, pr.schedd) != 0)
                state.SkipWithError("the job was taken");
        }
        const double rss1 = residentBytes();
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        state.counters["rss_peak_MB"] = static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;
        release_refused_jobs(jobs, "bench");
        const double rss2 = residentBytes();
        state.counters["list_MB"] = static_cast<double>(bytes.size()) / 1e6;
        state.counters["rss_before_MB"] = rss0 / 1e6;
        state.counters["rss_refused_MB"] = rss1 / 1e6;
        state.counters["rss_let_go_MB"] = rss2 / 1e6;
        state.counters["heap_left_B"] = heap() - heap0;
    }
}
BENCHMARK(BM_RefusedHandIn)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The lists of one user's hand-in of jobs one step each, each list's jobs
// of one queue second; the lists' jobs are numbered in turn (list l of L
// takes l, l + L, l + 2L, ...), so that in every list the identifiers sort
// otherwise as text than as numbers.
std::vector<std::vector<char>> oneUsersLists(int lists, int jobs) {
    std::vector<std::vector<char>> streams;
    for (int l = 0; l < lists; l++)
        streams.push_back(routedJobList(
            jobs,
            [lists, l](int j) -> Job * {
                JobSpec spec;
                spec.host = "node1";
                spec.number = j * lists + l;
                spec.queued = 1700000000 + l;
                spec.user = "solo";
                spec.steps.push_back({0});
                return buildJob(spec);
            },
            1u << 30));
    return streams;
}

// Args: jobs in a list, lists, 1 with the admission run or 0 one by one.
void BM_OneUsersHandIn(benchmark::State &state) {
    Process &pr = process();
    cm &p = pr.process;
    const int jobs = static_cast<int>(state.range(0));
    const int lists = static_cast<int>(state.range(1));
    AdmissionRun::one_by_one = state.range(2) == 0;
    const std::vector<std::vector<char>> streams = oneUsersLists(lists, jobs);
    double decoding = 0, merging = 0;
    for (auto _ : state) {
        for (const std::vector<char> &list : streams) {
            std::vector<char> copy = list;
            datum d{copy.data(), static_cast<int>(copy.size())};
            ZvStream s(d, XDR_DECODE);
            s.setCommonVersion(ZV_PROTOCOL_VERSION);
            SimpleVector<cmJob *> received(0, jobs);
            auto start = std::chrono::steady_clock::now();
            if (cm::receive_steps(s, &received, JobNewCmd, pr.schedd) != 1)
                state.SkipWithError("a list was not read whole");
            auto decoded = std::chrono::steady_clock::now();
            cm::thecm->lockQueues("bench");
            cm::process_received_steps(&received);
            cm::thecm->unlockQueues("bench");
            auto merged = std::chrono::steady_clock::now();
            decoding += std::chrono::duration<double>(decoded - start).count();
            merging += std::chrono::duration<double>(merged - decoded).count();
            for (int i = 0; i < received.size(); i++) received[i]->rel_ref("bench");
        }
        state.PauseTiming();
        if (p.global_steppath.count() != jobs * lists) state.SkipWithError("steps are missing");
        empty(p);
        state.ResumeTiming();
    }
    AdmissionRun::one_by_one = false;
    state.SetItemsProcessed(state.iterations() * jobs * lists);
    // Decoding the lists, and merging them (admission included), in seconds.
    state.counters["decode_s"] = decoding / static_cast<double>(state.iterations());
    state.counters["merge_s"] = merging / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OneUsersHandIn)
    ->Args({10000, 1, 1})
    ->Args({20000, 1, 1})
    ->Args({10000, 10, 1})
    ->Args({10000, 1, 0})
    ->Args({10000, 10, 0})
    ->Args({20000, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
