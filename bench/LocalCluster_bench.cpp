// Jobs a second through the real central manager from the first hand-in
// (JobNewCmd 7) to the last start order (JobStartCmd 3) at the job-queue
// stand-in, which answers each and runs nothing; and, in the second
// variant, to the last completion, each started step reported starting,
// started and completed at once (114, 9, 10). 100, 1,000 and 10,000 jobs
// on 1, 10 and 100 fake machines: stanzas that only the execution stand-in
// reports for, each with starters for its share of the jobs. Target: 5,000
// jobs a second to the last start order at every size. The third variant
// times 10,000 and 20,000 jobs to the first start order.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/fwork/Printer.h"
#include "standins/ExecutionStandin.h"
#include "standins/JobQueueStandin.h"
#include "standins/RunUser.h"
#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"

namespace {

constexpr std::chrono::seconds SETUP_WAIT{60};
// The run is given up once no start order or completion came for this long.
constexpr std::chrono::seconds STALL{30};

// The stand-ins log every order; the figures are taken without the log.
class DiscardingPrinter : public Printer {
protected:
    void write(const char *, size_t) override {}
};

// Numeric names: the central manager resolves every machine's name.
std::string fakeMachine(int i) {
    return "10.78." + std::to_string(i / 256) + "." + std::to_string(i % 256);
}

class BenchCluster {
public:
    BenchCluster(int jobs, int machines, JobQueueStandin::Mode mode) {
        const int share = (jobs + machines - 1) / machines;
        mkdir((tmp / "comm").c_str(), 0700);
        int negotiator_port = probeFreePort(), collector_port = probeFreePort();
        std::string text =
            "NEGOTIATOR_STREAM_PORT = " + std::to_string(negotiator_port) +
            "\nCOLLECTOR_STREAM_PORT = " + std::to_string(collector_port) +
            "\nSCHEDD_STREAM_PORT = 0\nMASTER_STREAM_PORT = 1\nCOMM = " + (tmp / "comm") +
            "\nLOG_DIRECTORY = " + tmp.path() + "\nCM_LOG = " + (tmp / "NegotiatorLog") +
            "\nMIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 1\n"
            "user default {\n}\ngroup default {\n}\n"
            "class default {\n  user default {\n  }\n}\n"
            "class small {\n  user default {\n  }\n}\nmachine 127.0.0.1 {\n}\n";
        std::vector<std::string> names;
        for (int i = 0; i < machines; i++) {
            names.push_back(fakeMachine(i));
            text += "machine " + names.back() + " {\n  MAX_STARTERS = " + std::to_string(share) +
                    "\n  CLASS = small(" + std::to_string(share) + ")\n}\n";
        }
        JobQueueStandin::Options q;
        // The hand-in refuses root's jobs, though none runs here.
        q.owner = {"127.0.0.1", getuid() == 0 ? "nobody" : ownUserName(), "default"};
        q.negotiator_port = negotiator_port;
        q.collector_port = collector_port;
        q.mode = mode;
        schedd = std::make_unique<JobQueueStandin>(q);
        // The job-queue stand-in listens first so that its port goes into
        // the configuration.
        if (!schedd->listen()) return;
        text = std::string(text).replace(text.find("SCHEDD_STREAM_PORT = 0"),
                                         sizeof("SCHEDD_STREAM_PORT = 0") - 1,
                                         "SCHEDD_STREAM_PORT = " + std::to_string(schedd->port()));
        std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        std::ofstream(tmp / "Zorva_config") << text;
        negotiator = std::make_unique<DaemonRun>(
            builtProgram("Zorva_negotiator"), std::vector<std::string>{"-f", "-c", tmp / "comm"},
            std::vector<std::string>{"ZORVA_MASTER_CONFIG=" + (tmp / "Zorva.cfg")},
            tmp / "negotiator.out");
        if (!logShows("Listening on stream port " + std::to_string(negotiator_port) + "\n", 1))
            return;
        ExecutionStandin::Options e;
        e.machines = names;
        e.folder = tmp.path();
        e.collector_port = collector_port;
        e.update_interval = 0;
        startd = std::make_unique<ExecutionStandin>(e);
        if (!startd->start() || !logShows("Marking startd available in machine object", machines))
            return;
        ready = schedd->start() && schedd->waitEnabled(SETUP_WAIT);
    }
    ~BenchCluster() {
        if (schedd) schedd->stop();
        if (startd) startd->stop();
        if (negotiator) {
            negotiator->signal(SIGTERM);
            negotiator->waitExit(SETUP_WAIT);
        }
    }

    bool logShows(const std::string &text, int count) {
        return waitUntil(
            [&] {
                std::string log = readFile(tmp / "NegotiatorLog");
                int n = 0;
                for (size_t at = log.find(text); at != std::string::npos;
                     at = log.find(text, at + 1))
                    n++;
                return n >= count;
            },
            SETUP_WAIT);
    }

    TempDir tmp;
    bool ready = false;
    std::unique_ptr<JobQueueStandin> schedd;
    std::unique_ptr<DaemonRun> negotiator;
    std::unique_ptr<ExecutionStandin> startd;
};

// first: to the first start order instead, read right after it (the next
// may have come meanwhile, a fraction of a millisecond later).
void measure(benchmark::State &state, JobQueueStandin::Mode mode, bool first = false) {
    DiscardingPrinter quiet;
    Printer *previous = Printer::setDefPrinter(&quiet);
    const int jobs = static_cast<int>(state.range(0));
    const int machines = static_cast<int>(state.range(1));
    for (auto _ : state) {
        BenchCluster cluster(jobs, machines, mode);
        if (!cluster.ready) {
            state.SkipWithError("the local cluster did not come up");
            break;
        }
        std::vector<StandinJob> batch(static_cast<size_t>(jobs),
                                      StandinJob{"small", "/bin/true", {}});
        std::string why;
        if (!cluster.schedd->handIn(batch, why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        bool done = mode == JobQueueStandin::ANSWER
                        ? cluster.schedd->waitStarts(first ? 1 : static_cast<size_t>(jobs), STALL)
                        : cluster.schedd->waitCompletions(static_cast<size_t>(jobs), STALL);
        if (!done) {
            state.SkipWithError("the start orders or completions stopped before the last job");
            break;
        }
        auto end = mode == JobQueueStandin::ANSWER ? cluster.schedd->lastStart()
                                                   : cluster.schedd->lastCompletion();
        double seconds = std::chrono::duration<double>(end - cluster.schedd->firstHandIn()).count();
        state.SetIterationTime(seconds);
        if (!first) state.counters["jobs_per_s"] = jobs / seconds;
    }
    Printer::setDefPrinter(previous);
}

void handInToLastStartOrder(benchmark::State &state) {
    measure(state, JobQueueStandin::ANSWER);
}
void handInToLastCompletion(benchmark::State &state) {
    measure(state, JobQueueStandin::COMPLETE);
}
// What a large hand-in of one user makes its first job wait: the hand-in's
// decoding and admission, then the first pass.
void handInToFirstStartOrder(benchmark::State &state) {
    measure(state, JobQueueStandin::ANSWER, true);
}

BENCHMARK(handInToLastStartOrder)
    ->ArgsProduct({{100, 1000, 10000}, {1, 10, 100}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(handInToLastCompletion)
    ->ArgsProduct({{100, 1000, 10000}, {1, 10, 100}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(handInToFirstStartOrder)
    ->ArgsProduct({{10000, 20000}, {1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
