// The wall time of "zvq -v" from fork to exit, beside /bin/true measured the
// same way in the same run: the tool's own start-up cost is the difference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One run of the program with standard output on /dev/null; false when it
// did not exit 0.
bool runOnce(const char *path, char *const argv[]) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(path, argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ZvqVersion(benchmark::State &state) {
    char name[] = "zvq";
    char version[] = "-v";
    char *argv[] = {name, version, nullptr};
    for (auto _ : state)
        if (!runOnce(ZVQ_PROGRAM, argv)) state.SkipWithError("zvq -v did not exit 0");
}

void BM_BinTrue(benchmark::State &state) {
    char name[] = "true";
    char *argv[] = {name, nullptr};
    for (auto _ : state)
        if (!runOnce("/bin/true", argv)) state.SkipWithError("/bin/true did not exit 0");
}

}  // namespace

BENCHMARK(BM_BinTrue)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ZvqVersion)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
