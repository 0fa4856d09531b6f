// Step reports over loopback: eight fake job-queue daemons, each on its own
// connections, report a started and then a completed for each of their
// pending steps; eight listener threads serve them with the command driver
// as the daemon does. With a maximum cycle delay of 0 each report is applied
// as its transaction ends, so the figure is of reports received, answered
// and applied. Reported as reports per second.
//
// The second case runs the negotiation loop with the configuration's
// default cycle delays, so the reports are applied by its passes: for each
// report it takes the time the daemon read its acknowledgement and the time
// the step's own state first showed it applied, and reports the 99th
// percentile of that latency beside the maximum cycle delay.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/cm/cmBenchJobList.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/core/cm.h"
#include "cm/daemon/NegotiatorCmd.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/BuiltJob.h"
#include "tests/peers/JobList.h"

namespace {

// One count serves both ends, eight reporting threads against eight serving ones. With 250 steps
// each, an iteration handles 8 * 250 = 2,000 steps and 4,000 reports.
constexpr int DAEMONS = 8;
constexpr int STEPS_PER_DAEMON = 250;
// Set on each step by pendingSteps and sent as the first integer of both its reports, so step and
// report agree.
constexpr int DISPATCHED = 1700000100;

struct Process {
    Process() {
        Thread::setup();
        // The configuration is read before the lookups below, because node1 and node2 come from
        // its machine stanzas.
        config.read(
            "SYSPRIO = 50\nuser default {\n}\ngroup default {\n}\n"
            "class default {\n  user default {\n  }\n}\nmachine node1 {\n}\nmachine node2 {\n}\n");
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1", 0));
        exec = dynamic_cast<cmMachine *>(Machine::find_machine("node2", 0));
        schedd->machine_flags = SCHEDD_UP;
        auto *s = new HoldandDefer;
        s->internal_scheduler = HOLD_AND_DEFER_ALGO;
        process.the_scheduler = s;
        process.MaxCMInterval = 0;
        process.disable_internal_scheduler = 0;
        process.inactivequeue.update_delay_time(86400);
    }
    cm process;
    cmTestConfig config;
    cmMachine *schedd = nullptr;
    cmMachine *exec = nullptr;
    // Carried on across iterations and both cases, so no job number comes twice: the first
    // iteration takes 0 to 1999, the next starts at 2000.
    int next_job = 0;
};

Process &process() {
    // Built on the first call and kept until exit, so both cases work on the same cm, machines and
    // job numbers.
    static Process p;
    return p;
}

// New pending steps of node1, dispatched to node2; their identifiers.
std::vector<std::string> pendingSteps(Process &pr, int count) {
    // Filled as the jobs are built. Callers split the work by index into this list, and each job
    // has the single step 0, hence the ".0" suffix.
    std::vector<std::string> ids;
    std::vector<char> list = routedJobList(
        count,
        [&](int) {
            JobSpec spec;
            spec.host = "node1";
            spec.number = pr.next_job++;
            spec.steps = {{0}};
            cmJob *job = buildJob(spec);
            ids.push_back(std::string(job->id()) + ".0");
            return job;
        },
        1u << 26);
    fileJobList(list, pr.schedd, count);
    // Held over the whole batch, so that no other holder of this lock finds a step between dequeue
    // and enqueue. In the second case the negotiation loop is already running here. The queues are
    // locked first, then each step.
    cm::thecm->lockQueues("bench");
    for (const std::string &id : ids) {
        string key(id.c_str());
        cmStep *step = pr.process.global_steppath.find_r(&key);
        // A step that was not filed is passed over but its identifier stays in the list, which is
        // how the callers notice it: the first case counts too few completed steps, the second
        // finds a null step.
        if (step == nullptr) continue;
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        // The step leaves its queue before its state and machines change and goes back once all of
        // them are set, so no queue holds it half changed.
        cm::thecm->dequeue_step(step);
        auto *node = new Node;
        node->addTask(new Task(Task::PARALLEL, 1));
        Node::machine_cursor_t link = nullptr;
        node->addMachine(pr.exec, link)->count(1);
        // The node, run_mach[0], first_run_mach and num_nodes have to tell the same story: one
        // node, on the one machine node2.
        step->addNode(node);
        step->run_mach[0] = pr.exec;
        step->first_run_mach = pr.exec;
        pr.exec->get_runclass(step->class_rec);
        step->num_nodes = 1;
        step->state(STATE_PENDING);
        step->dispatched(DISPATCHED);
        cm::thecm->enqueue_step(step);
        // The lock is reached through the step, so it is released before the reference from find_r
        // is given back.
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        step->rel_ref("bench");
    }
    cm::thecm->unlockQueues("bench");
    return ids;
}

// One report on its own connection; true when it was answered with 1.
bool report(int port, int code, const std::string &id, std::vector<int> ints) {
    FileDesc *fd = ZvSocket::connectInet("127.0.0.1", port, 5000);
    if (fd == nullptr) return false;
    ZvStream s(fd);
    // The record holds version, route word, step id and then the integers: one for a started
    // report, two for a completed. serve() reads the first two fields itself and leaves the rest
    // to the command.
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int word = zv_route_word(ZV_XactSchedd, ZV_XactCM, code);
    string step_id(id.c_str());
    bool sent = s.route(version) > 0 && s.route(word) > 0 && s.route(step_id) > 0;
    // Once one field fails, the short circuit keeps the later ones from being routed.
    for (int &v : ints) sent = sent && s.route(v) > 0;
    if (!sent || s.endofrecord(TRUE) <= 0) return false;
    // The same stream is turned round to read the answer. A failed connection, a failed send, a
    // missing answer and an answer other than 1 all come back as false.
    s.decode();
    int ack = 0;
    return s.route(ack) > 0 && ack == 1;
}

// Serves connections until the listener is woken.
void serve(ZvSocket &listener, Machine *peer) {
    // Each thread takes a connection, runs its command to the end and then accepts the next. A
    // connection whose first two words cannot be read is dropped, and its sender counts the report
    // as refused.
    for (;;) {
        FileDesc *fd = listener.accept();
        if (fd == nullptr) return;
        ZvStream s(fd);
        s.decode();
        int v = 0, w = 0;
        if (s.route(v) <= 0 || s.route(w) <= 0) continue;
        // Both sides settle on the lower of the two versions; a peer at least as new as this
        // process gets this process's own.
        s.setCommonVersion(v < ZV_PROTOCOL_VERSION ? v : ZV_PROTOCOL_VERSION);
        s.routeFlag(w);
        // The senders here use two codes, so whatever is not a started report is run as a
        // completed one.
        if (zv_route_code(w) == JobStartedCmd)
            CommandDriver<JobStartedCommand>::run(s, peer, nullptr);
        else
            CommandDriver<JobCompletedCommand>::run(s, peer, nullptr);
    }
}

// The daemons' listener threads on one loopback port, serving until this
// goes.
class ReportListeners {
public:
    explicit ReportListeners(Machine *peer) {
        // Port 0 lets the system pick a free port, which port() then gives to the senders. If
        // listening fails no thread is started, and listening() tells the caller so.
        if (listener.listenInet(AF_INET, "127.0.0.1", 0) != 0) return;
        for (int i = 0; i < DAEMONS; i++)
            servers.emplace_back([this, peer] { serve(listener, peer); });
    }
    // The wake-up has to come before the joins: it makes the blocked accepts return null, without
    // which the threads would not end.
    ~ReportListeners() {
        listener.wakeUp();
        for (std::thread &t : servers) t.join();
    }
    // The threads hold this object's address and use its socket, so it must not be copied.
    ReportListeners(const ReportListeners &) = delete;
    ReportListeners &operator=(const ReportListeners &) = delete;
    bool listening() const { return !servers.empty(); }
    int port() { return listener.port(); }

private:
    ZvSocket listener;
    std::vector<std::thread> servers;
};

void BM_StartedAndCompletedReports(benchmark::State &state) {
    QuietLog quiet;
    Process &pr = process();
    // Raised by the eight reporting threads at once, hence atomic.
    std::atomic<int> refused{0};
    {
        ReportListeners listener(pr.schedd);
        if (!listener.listening()) {
            state.SkipWithError("no loopback listener");
            return;
        }
        for (auto _ : state) {
            state.PauseTiming();
            std::vector<std::string> ids = pendingSteps(pr, DAEMONS * STEPS_PER_DAEMON);
            state.ResumeTiming();
            std::vector<std::thread> daemons;
            for (int d = 0; d < DAEMONS; d++) {
                daemons.emplace_back([&, d] {
                    // Daemon 0 takes steps 0 to 249, daemon 7 steps 1750 to 1999. A step's two
                    // reports come from the same thread, the completed one after the started one's
                    // answer was read or failed, so they cannot overtake each other.
                    for (int i = d * STEPS_PER_DAEMON; i < (d + 1) * STEPS_PER_DAEMON; i++) {
                        if (!report(listener.port(), JobStartedCmd, ids[i], {DISPATCHED}))
                            refused++;
                        if (!report(listener.port(), JobCompletedCmd, ids[i], {DISPATCHED, 0}))
                            refused++;
                    }
                });
            }
            for (std::thread &t : daemons) t.join();
            state.PauseTiming();
            // An acknowledgement shows just that a report was received. This untimed check looks
            // at the steps themselves, and one that cannot be found counts as lost too.
            int completed = 0;
            for (const std::string &id : ids) {
                string key(id.c_str());
                cmStep *step = pr.process.global_steppath.find_r(&key);
                if (step == nullptr) continue;
                if (step->state() == STATE_COMPLETED) completed++;
                step->rel_ref("bench");
            }
            if (completed != static_cast<int>(ids.size())) state.SkipWithError("a report was lost");
            state.ResumeTiming();
        }
    }
    if (refused.load() != 0) state.SkipWithError("a report was not acknowledged");
    state.SetItemsProcessed(state.iterations() * DAEMONS * STEPS_PER_DAEMON * 2);
}
// Real time is used because the work is done in other threads while this one waits in join; its
// own CPU time would say little.
BENCHMARK(BM_StartedAndCompletedReports)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The configuration's default cycle delays, in seconds.
constexpr int MAX_CYCLE_DELAY = 60;
constexpr int MIN_CYCLE_DELAY = 5;
// How often the watcher looks at the steps of acknowledged reports: the
// resolution of the latencies.
constexpr auto POLL = std::chrono::milliseconds(1);

using Moment = std::chrono::steady_clock::time_point;

// An acknowledged report: its step and the state that shows it applied.
struct Acked {
    // Not a reference of its own: the steps vector holds one until the watcher has been joined.
    cmStep *step;
    StepState applied;
    Moment acked;
};

// The lock covers just the read of the state. For a started report STATE_COMPLETED counts as well;
// without that, a step that went past STATE_RUNNING between two looks would wait until the
// deadline.
bool shows(cmStep *step, StepState applied) {
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    StepState now = step->state();
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    // A started and its completed may be applied in one pass.
    return now == applied || (applied == STATE_RUNNING && now == STATE_COMPLETED);
}

void setCycleDelays(Process &pr, int max_delay, int min_delay) {
    // Both delays change under one write lock, so a reader holding the configuration lock does not
    // see a new maximum with an old minimum.
    ZvNetProcess::lockConfigWrite();
    pr.process.MaxCMInterval = max_delay;
    pr.process.MinCMInterval = min_delay;
    ZvNetProcess::unlockConfig();
}

void BM_ReportsAppliedByTheNegotiationLoop(benchmark::State &state) {
    QuietLog quiet;
    Process &pr = process();
    // Set before the loop is started, so that its first pass already finds these delays. Each way
    // out of this function has to put the zeros back.
    setCycleDelays(pr, MAX_CYCLE_DELAY, MIN_CYCLE_DELAY);
    // The loop never ends: one for the process, started on the first run.
    static bool loop_started = false;
    if (!loop_started) {
        Thread::start(Thread::default_attrs, &cm::negotiateThread, &pr.process, 0,
                      "negotiateThread");
        loop_started = true;
    }
    std::atomic<int> refused{0};
    // This and unapplied are written by the watcher thread alone and read after it is joined, so
    // they need no lock.
    std::vector<double> latencies_ms;
    int unapplied = 0;
    int missing = 0;
    {
        ReportListeners listener(pr.schedd);
        if (!listener.listening()) {
            state.SkipWithError("no loopback listener");
            setCycleDelays(pr, 0, 0);
            return;
        }
        for (auto _ : state) {
            state.PauseTiming();
            std::vector<std::string> ids = pendingSteps(pr, DAEMONS * STEPS_PER_DAEMON);
            std::vector<cmStep *> steps;
            for (const std::string &id : ids) {
                string key(id.c_str());
                // A null is stored too, to keep steps[i] and ids[i] about the same step. The
                // references taken here last until the end of the iteration.
                steps.push_back(pr.process.global_steppath.find_r(&key));
                if (steps.back() == nullptr) missing++;
            }
            state.ResumeTiming();
            std::mutex acked_mtx;
            std::vector<Acked> acked;  // guarded by acked_mtx
            std::atomic<int> daemons_done{0};
            std::thread watcher([&] {
                std::vector<Acked> waiting, fresh;
                // The deadline runs from the watcher's start, not from the last report: 2 * 60 =
                // 120 seconds for the whole iteration.
                auto give_up =
                    std::chrono::steady_clock::now() + std::chrono::seconds(2 * MAX_CYCLE_DELAY);
                for (;;) {
                    // Read before the swap on purpose. A daemon files its reports before it counts
                    // itself done, so if all are done here, the swap below gets everything that is
                    // left. Read after the swap, it could be true while reports filed in between
                    // were still in acked, and the watcher would leave without them.
                    bool last = daemons_done.load() == DAEMONS;
                    {
                        std::lock_guard<std::mutex> g(acked_mtx);
                        // The swap keeps the mutex held briefly; the steps are then looked at
                        // without holding up the daemons.
                        fresh.swap(acked);
                    }
                    waiting.insert(waiting.end(), fresh.begin(), fresh.end());
                    fresh.clear();
                    // Packs the reports still waiting to the front in place. With A, B and C
                    // waiting and B applied, A stays, C moves to the second place and the erase
                    // cuts off the tail. The write position is never ahead of the read position.
                    auto kept = waiting.begin();
                    for (Acked &a : waiting) {
                        if (shows(a.step, a.applied)) {
                            std::chrono::duration<double, std::milli> d =
                                std::chrono::steady_clock::now() - a.acked;
                            latencies_ms.push_back(d.count());
                        } else {
                            *kept++ = a;
                        }
                    }
                    waiting.erase(kept, waiting.end());
                    if (last && waiting.empty()) return;
                    if (std::chrono::steady_clock::now() > give_up) {
                        unapplied += static_cast<int>(waiting.size());
                        return;
                    }
                    std::this_thread::sleep_for(POLL);
                }
            });
            std::vector<std::thread> daemons;
            for (int d = 0; d < DAEMONS; d++) {
                daemons.emplace_back([&, d] {
                    auto file = [&](cmStep *step, StepState applied) {
                        // The time is taken before the mutex, so that waiting for the lock counts
                        // as latency instead of moving the acknowledgement later.
                        Moment now = std::chrono::steady_clock::now();
                        std::lock_guard<std::mutex> g(acked_mtx);
                        acked.push_back({step, applied, now});
                    };
                    for (int i = d * STEPS_PER_DAEMON; i < (d + 1) * STEPS_PER_DAEMON; i++) {
                        if (steps[i] == nullptr) continue;
                        if (report(listener.port(), JobStartedCmd, ids[i], {DISPATCHED}))
                            file(steps[i], STATE_RUNNING);
                        else
                            refused++;
                        if (report(listener.port(), JobCompletedCmd, ids[i], {DISPATCHED, 0}))
                            file(steps[i], STATE_COMPLETED);
                        else
                            refused++;
                    }
                    // Comes after the daemon's last filing; the watcher's final swap relies on
                    // this order.
                    daemons_done++;
                });
            }
            for (std::thread &t : daemons) t.join();
            // Still timed: the rate of this case includes the wait for the passes that apply the
            // last reports.
            watcher.join();
            state.PauseTiming();
            // Released after the watcher is joined, because its entries point to these steps.
            for (cmStep *step : steps)
                if (step != nullptr) step->rel_ref("bench");
            state.ResumeTiming();
        }
    }
    // Back to applying in place, as the other case expects.
    setCycleDelays(pr, 0, 0);
    if (refused.load() != 0) state.SkipWithError("a report was not acknowledged");
    if (missing != 0) state.SkipWithError("a pending step was not filed");
    if (unapplied != 0) state.SkipWithError("a report was not applied within two cycle delays");
    state.SetItemsProcessed(state.iterations() * DAEMONS * STEPS_PER_DAEMON * 2);
    state.counters["max_cycle_delay_ms"] = MAX_CYCLE_DELAY * 1000.0;
    if (!latencies_ms.empty()) {
        // The nearest rank, rounded up and counted from zero: 12,000 latencies give 11880 - 1 =
        // 11879, and a single one gives 0. An empty list would wrap below zero, hence the check
        // above.
        size_t at = (latencies_ms.size() * 99 + 99) / 100 - 1;
        // Puts the wanted value in its sorted place without sorting the rest.
        std::nth_element(latencies_ms.begin(), latencies_ms.begin() + at, latencies_ms.end());
        state.counters["p99_applied_ms"] = latencies_ms[at];
    }
}
BENCHMARK(BM_ReportsAppliedByTheNegotiationLoop)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

// By default the cases run in the order they were registered, so the first is measured before the
// negotiation loop's thread exists.
BENCHMARK_MAIN();
