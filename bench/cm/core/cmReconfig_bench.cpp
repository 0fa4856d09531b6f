// One configuration re-read of a central manager with 10^4 configured
// machines (each in a super node, a sector and an island, on the server
// path) and 10^5 steps: the files read again, the records, every machine
// with its topology and island, and the SYSPRIO of every step. The lines
// are formatted and then dropped. Should stay under 1 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/Printer.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"

namespace {

constexpr int MACHINES = 10000;
constexpr int STEPS = 100000;

class DroppingPrinter : public Printer {
protected:
    void write(const char *, size_t) override {}
};

// Numeric names resolve without a name service.
std::string machineName(int i) {
    return std::to_string(1 + i % 200) + "." + std::to_string(i / 200) + ".0.1";
}

std::string configuration() {
    std::string text = "class default {\n}\nuser default {\n}\ngroup default {\n}\n";
    for (int i = 0; i < MACHINES; i++)
        text += "machine " + machineName(i) + " {\n  SUPER_NODE = " + std::to_string(i % 64) +
                "\n  SECTOR = " + std::to_string(i % 256) + "\n  ISLAND = island" +
                std::to_string(i % 16) + "\n  MAX_JOBS_SCHEDULED = 4\n}\n";
    return text;
}

void reconfigBench(benchmark::State &state) {
    Thread::setup();
    DroppingPrinter sink;
    Printer *previous = Printer::setDefPrinter(&sink);
    cmTestConfig config;
    setenv("ZORVA_MASTER_CONFIG", config.masterFile().c_str(), 1);
    auto process = std::make_unique<cm>();
    if (config.read(configuration()) != 0) {
        state.SkipWithError("the configuration was not read");
        return;
    }
    ZvNetProcess::lockConfigRead();
    process->config();
    ZvNetProcess::unlockConfig();

    std::vector<cmMachine *> machines;
    for (int i = 0; i < MACHINES; i++) {
        auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(machineName(i).c_str()));
        if (m == nullptr) continue;
        m->machine_flags |= ON_SERVERPATH;
        machines.push_back(m);
    }
    std::vector<cmStep *> steps;
    std::vector<string> keys;
    keys.reserve(STEPS);
    for (int i = 0; i < STEPS; i++) {
        cmStep *s = new cmStep;
        keys.emplace_back(("bench." + std::to_string(i) + ".0").c_str());
        s->id(keys.back().c_str());
        s->get_ref("bench");
        s->sysprio(i % 100);
        process->global_steppath.enqueue(s, &keys.back());
        steps.push_back(s);
    }

    for (auto _ : state) process->reconfig();
    state.counters["machines"] = static_cast<double>(machines.size());
    state.counters["steps"] = static_cast<double>(process->global_steppath.count());

    for (size_t i = 0; i < steps.size(); i++) {
        process->global_steppath.dequeue(&keys[i]);
        steps[i]->rel_ref("bench");
    }
    for (cmMachine *m : machines) {
        m->machine_flags &= ~ON_SERVERPATH;
        m->rel_ref("bench");
    }
    unsetenv("ZORVA_MASTER_CONFIG");
    Printer::setDefPrinter(previous);
}
BENCHMARK(reconfigBench)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
