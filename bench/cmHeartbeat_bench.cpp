// A region manager's heartbeat report that takes down 100 machines running
// 10,000 steps: applying it queues 10,000 machine-down orders, which a fake
// job-queue daemon over loopback receives one connection each. The rate
// counted is orders received per second, from the report's application to
// the last order's arrival; it should stay at 2,000 or more.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cm/CollectorCmdHeartbeat.h"
#include "cm/cm.h"
#include "cm/cmMachine.h"
#include "cm/cmStep.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/FakePeer.h"
#include "tests/peers/FakeRegionManager.h"

namespace {

// The benchmark reads a configuration of the test machines plus localhost, hangs running steps on
// each test machine, and builds one report that marks them all down. Each iteration raises the
// machines again untimed, applies a copy of the report through a transaction, and waits until the
// fake daemon has counted an order for every step. The cm, the daemon and the configuration are
// static, so they outlive a single call of the function.
constexpr int MACHINES = 100;
constexpr int STEPS_PER_MACHINE = 100;

// Gives each transaction a datum and malloc'd buffer of its own, so the report's bytes stay intact
// to be copied again in the next iteration.
datum *copyOf(const std::vector<char> &bytes) {
    datum *d = new datum;
    d->dsize = static_cast<int>(bytes.size());
    d->dptr = static_cast<char *>(std::malloc(bytes.size()));
    std::memcpy(d->dptr, bytes.data(), bytes.size());
    return d;
}

void heartbeatTakesMachinesDown(benchmark::State &state) {
    Thread::setup();
    static std::unique_ptr<cm> process = std::make_unique<cm>();
    static FakePeer schedd(1);
    static cmTestConfig cfg;
    if (!schedd.ok()) {
        state.SkipWithError("no fake job-queue daemon");
        return;
    }
    // The text carries the port the fake daemon listens on, so the daemon must be up before the
    // configuration is built and read.
    std::string text = "SCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) +
                       "\nREGION_MANAGER_LIST = r:localhost\nmachine localhost {\n}\n";
    std::vector<HeartbeatEntry> entries;
    for (int i = 0; i < MACHINES; i++) {
        std::string name = "hbb" + std::to_string(i);
        text += "machine " + name + " {\n}\n";
        entries.push_back({name, HB_DOWN});
    }
    if (cfg.read(text) != 0) {
        state.SkipWithError("configuration not read");
        return;
    }
    cmMachine *schedd_machine = dynamic_cast<cmMachine *>(Machine::find_machine("localhost"));
    // A plain assignment: whatever other flags the configuration left on this machine are dropped.
    schedd_machine->machine_flags = SCHEDD_CONNECTED | SCHEDD_UP;
    std::vector<cmMachine *> machines;
    for (const HeartbeatEntry &e : entries) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(e.name.c_str()));
        for (int j = 0; j < STEPS_PER_MACHINE; j++) {
            cmStep *s = new cmStep;
            s->id((e.name + ".1." + std::to_string(j)).c_str());
            s->get_ref("bench");
            // One reference for each step whose cm_machine points here, 10,000 in all.
            schedd_machine->get_ref("bench step");
            s->cm_machine = schedd_machine;
            m->runningstepspath.locate_value(s, nullptr);
            m->runningstepspath.insert_element(s);
        }
        machines.push_back(m);
    }
    const std::vector<char> report = heartbeatReport(entries);
    // The daemon's count only adds up, so targets are running totals: from a start of 0 the
    // iterations wait for 10,000, 20,000 and 30,000.
    size_t received = schedd.received().size();
    for (auto _ : state) {
        state.PauseTiming();
        // Set with |= so that the machine's other flags survive.
        for (cmMachine *m : machines) m->machine_flags |= STARTD_UP;
        state.ResumeTiming();
        auto *tx = new HeartbeatStatusLocalTransaction(schedd_machine, copyOf(report));
        // Held across do_command so that the transaction still exists when the call returns.
        tx->get_ref("bench");
        tx->do_command();
        tx->rel_ref("bench");
        received += MACHINES * STEPS_PER_MACHINE;
        if (!schedd.waitFor(received, 120000)) {
            state.SkipWithError("not every order arrived");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * MACHINES * STEPS_PER_MACHINE);
}
BENCHMARK(heartbeatTakesMachinesDown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
