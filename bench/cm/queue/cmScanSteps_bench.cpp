// The full step scan over 100,000 steps: 100 machines with 400 running and
// 200 pending steps each, 20,000 held and 20,000 completed steps, every one
// accepted.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ScanSteps.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"

namespace {

constexpr int MACHINES = 100;
constexpr int RUNNING = 400;
constexpr int PENDING = 200;
constexpr int HELD = 20000;
constexpr int COMPLETED = 20000;

// Fills every path once, in its constructor. The cm, the configuration and the vector are members,
// so they exist before the constructor body reads the machines and files steps. The sizes add up
// to 100 * (400 + 200) + 20,000 + 20,000 = 100,000 steps.
struct Process {
    Process() {
        Thread::setup();
        std::string text;
        for (int m = 0; m < MACHINES; m++) text += "machine sc" + std::to_string(m) + " {\n}\n";
        config.read(text);
        int n = 0;
        // One counter runs through all calls, so ids stay unique across the paths: sc.1.0, sc.1.1
        // and so on.
        auto add = [&](BTreePath<cmStep, cmStep> &path) {
            auto *s = new cmStep;
            s->get_ref("bench");
            s->id(("sc.1." + std::to_string(n++)).c_str());
            path.insert_element(s);
            steps.push_back(s);
        };
        for (int m = 0; m < MACHINES; m++) {
            auto *machine = dynamic_cast<cmMachine *>(
                Machine::find_machine(("sc" + std::to_string(m)).c_str()));
            if (machine == nullptr) continue;
            for (int i = 0; i < RUNNING; i++) add(machine->runpath);
            for (int i = 0; i < PENDING; i++) add(machine->pendingpath);
        }
        for (int i = 0; i < HELD; i++) add(cm::holdpath);
        for (int i = 0; i < COMPLETED; i++) add(cm::completedpath);
    }
    cm process;
    cmTestConfig config;
    std::vector<cmStep *> steps;
};

void BM_FullScan(benchmark::State &state) {
    // Static, because the library may call this function several times while it settles the
    // iteration count, and the steps must be filed only once.
    static Process p;
    ScanSteps all;
    SimpleVector<cmStep *> list;
    for (auto _ : state) {
        p.process.scan_steps(&list, &all);
        // The check and the clean-up stay out of the measured time. The expected size is the
        // number of steps actually filed, and one reference per listed step is released before the
        // next scan fills the list again.
        state.PauseTiming();
        if (list.size() != static_cast<int>(p.steps.size())) state.SkipWithError("steps missed");
        for (int i = 0; i < list.size(); i++) list[i]->rel_ref("bench");
        list.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.steps.size()));
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
