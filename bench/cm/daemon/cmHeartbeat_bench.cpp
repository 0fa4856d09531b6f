// A region manager's heartbeat report that takes down 100 machines running
// 10,000 steps: applying it queues 10,000 machine-down orders, which a fake
// job-queue daemon over loopback receives one connection each. The rate
// counted is orders received per second, from the report's application to
// the last order's arrival; it should stay at 2,000 or more.
//
// The second case has the same fake close every tenth connection after
// reading the order, without answering. It counts the attempts it sees of
// each order (by step id) and fails unless every order arrived no more often
// than a first attempt and the send queue's resends allow, or, never seen,
// was given up after that many failed attempts. Its rate runs to the last
// order's end on the send queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/CollectorCmdHeartbeat.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/TransAction.h"
#include "lib/fwork/TransActionCounter.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/FakeRegionManager.h"
#include "tests/peers/LoopbackPeer.h"

namespace {

constexpr int MACHINES = 100;
constexpr int STEPS_PER_MACHINE = 100;
constexpr int ORDERS = MACHINES * STEPS_PER_MACHINE;
constexpr int DROP_EVERY = 10;

datum *copyOf(const std::vector<char> &bytes) {
    datum *d = new datum;
    d->dsize = static_cast<int>(bytes.size());
    d->dptr = static_cast<char *>(std::malloc(bytes.size()));
    std::memcpy(d->dptr, bytes.data(), bytes.size());
    return d;
}

struct SeenOrder {
    std::string stepid;
    bool answered;
};

// A job-queue daemon that takes one machine-down order a connection, reads
// its step id and answers 1; told to, it closes every n-th connection
// without an answer instead.
class OrderSchedd : public LoopbackPeer<SeenOrder> {
public:
    OrderSchedd() {
        start([this](ZvStream &s) { serve(s); });
    }
    ~OrderSchedd() { stop(); }

    void dropEvery(int n) { drop_every = n; }
    bool waitFor(size_t n, int timeout_ms) {
        return waitUntil(timeout_ms,
                         [&](const std::vector<SeenOrder> &got) { return got.size() >= n; });
    }
    std::vector<SeenOrder> received() { return records(); }

private:
    void serve(ZvStream &s) {
        int version = 0;
        int word = 0;
        int type = 0;
        string id;
        if (s.route(version) <= 0 || s.route(word) <= 0 || s.route(type) <= 0 || s.route(id) <= 0)
            return;
        s.skiprecord();
        int every = drop_every;
        bool drop = every > 0 && ++connections % every == 0;
        record({id.c_str(), !drop});
        if (!drop) reply(s, 1);
    }

    std::atomic<int> drop_every{0};
    int connections = 0;  // the peer's thread only
};

// The process, 100 machines of 100 running steps each whose job-queue daemon
// is up, and the report that takes them all down; made once for both cases.
struct Fixture {
    std::unique_ptr<cm> process = std::make_unique<cm>();
    OrderSchedd schedd;
    cmTestConfig cfg;
    cmMachine *schedd_machine = nullptr;
    std::vector<cmMachine *> machines;
    std::vector<std::string> step_ids;
    std::vector<char> report;
    const char *error = nullptr;

    Fixture() {
        if (!schedd.ok()) {
            error = "no fake job-queue daemon";
            return;
        }
        std::string text = "SCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) +
                           "\nREGION_MANAGER_LIST = r:localhost\nmachine localhost {\n}\n";
        std::vector<HeartbeatEntry> entries;
        for (int i = 0; i < MACHINES; i++) {
            std::string name = "hbb" + std::to_string(i);
            text += "machine " + name + " {\n}\n";
            entries.push_back({name, HB_DOWN});
        }
        if (cfg.read(text) != 0) {
            error = "configuration not read";
            return;
        }
        schedd_machine = dynamic_cast<cmMachine *>(Machine::find_machine("localhost"));
        schedd_machine->machine_flags = SCHEDD_CONNECTED | SCHEDD_UP;
        for (const HeartbeatEntry &e : entries) {
            cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(e.name.c_str()));
            for (int j = 0; j < STEPS_PER_MACHINE; j++) {
                cmStep *s = new cmStep;
                step_ids.push_back(e.name + ".1." + std::to_string(j));
                s->id(step_ids.back().c_str());
                s->get_ref("bench");
                schedd_machine->get_ref("bench step");
                s->cm_machine = schedd_machine;
                m->runningstepspath.locate_value(s, nullptr);
                m->runningstepspath.insert_element(s);
            }
            machines.push_back(m);
        }
        report = heartbeatReport(entries);
    }

    // The machines up again (untimed), then the report applied: its orders
    // are queued when this returns.
    void applyReport(benchmark::State &state) {
        state.PauseTiming();
        for (cmMachine *m : machines) m->machine_flags |= STARTD_UP;
        state.ResumeTiming();
        auto *tx = new HeartbeatStatusLocalTransaction(schedd_machine, copyOf(report));
        tx->get_ref("bench");
        tx->do_command();
        tx->rel_ref("bench");
    }
    MachineQueue *sendQueue() {
        return process->verifyQueue(schedd_machine, ZV_XactSchedd, schedd.port());
    }
};

Fixture &fixture() {
    Thread::setup();
    static Fixture f;
    return f;
}

void heartbeatTakesMachinesDown(benchmark::State &state) {
    Fixture &f = fixture();
    if (f.error != nullptr) {
        state.SkipWithError(f.error);
        return;
    }
    f.schedd.dropEvery(0);
    size_t received = f.schedd.received().size();
    for (auto _ : state) {
        f.applyReport(state);
        received += ORDERS;
        if (!f.schedd.waitFor(received, 120000)) {
            state.SkipWithError("not every order arrived");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * ORDERS);
}
BENCHMARK(heartbeatTakesMachinesDown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void heartbeatOrdersWithDroppedConnections(benchmark::State &state) {
    Fixture &f = fixture();
    if (f.error != nullptr) {
        state.SkipWithError(f.error);
        return;
    }
    MachineQueue *queue = f.sendQueue();
    // The baseline's last answers may still be on their way.
    queue->waitIdle(120000);
    f.schedd.dropEvery(DROP_EVERY);
    TransActionCounter *counter = f.schedd_machine->getCounter();
    const int most = 1 + OutboundTransAction::DEFAULT_RETRY_LIMIT;
    size_t seen = f.schedd.received().size();
    long orders = 0, dropped = 0, resends = 0, given_up = 0, failed = 0;
    int max_attempts = 0;
    const char *error = nullptr;
    for (auto _ : state) {
        int failed_before = counter->getData(TransActionCounter::FAILED_OUT_TRANSACTIONS);
        f.applyReport(state);
        if (queue->waitIdle(600000) != 0) {
            error = "the orders were not all sent or given up";
            break;
        }
        state.PauseTiming();
        std::vector<SeenOrder> got = f.schedd.received();
        std::map<std::string, int> attempts;
        for (size_t i = seen; i < got.size(); i++) {
            attempts[got[i].stepid]++;
            if (!got[i].answered) dropped++;
        }
        seen = got.size();
        int failed_now =
            counter->getData(TransActionCounter::FAILED_OUT_TRANSACTIONS) - failed_before;
        failed += failed_now;
        long missing = 0;
        for (const std::string &id : f.step_ids) {
            auto it = attempts.find(id);
            if (it == attempts.end()) {
                missing++;
                continue;
            }
            orders++;
            resends += it->second - 1;
            if (it->second > max_attempts) max_attempts = it->second;
            if (it->second > most) error = "an order was sent more often than its limit allows";
        }
        if (attempts.size() + missing != f.step_ids.size()) error = "an order nobody queued";
        // An order never seen was given up, after that many failed attempts.
        if (missing * most > failed_now) error = "an order was lost without being given up";
        given_up += missing;
        state.ResumeTiming();
        if (error != nullptr) break;
    }
    f.schedd.dropEvery(0);
    if (error != nullptr) {
        state.SkipWithError(error);
        return;
    }
    const double runs = static_cast<double>(state.iterations());
    state.SetItemsProcessed(orders);
    state.counters["orders"] = orders / runs;
    state.counters["unanswered"] = dropped / runs;
    state.counters["resends"] = resends / runs;
    state.counters["failed_attempts"] = failed / runs;
    state.counters["given_up"] = given_up / runs;
    state.counters["max_attempts"] = max_attempts;
}
BENCHMARK(heartbeatOrdersWithDroppedConnections)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
