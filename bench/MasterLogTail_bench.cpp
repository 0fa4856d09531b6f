// An obituary's log tail: the last 20 lines of a 256 MiB log. The log is
// sparse but for its last lines, so that it costs no disk; only the end may
// be read for the tail to stay well below a millisecond.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "master/LogTail.h"

namespace {

constexpr off_t LOG_SIZE = 256LL << 20;

void BM_LogTail_Last20LinesOf256MiB(benchmark::State &state) {
    char dir[] = "/tmp/zvbenchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string path = std::string(dir) + "/log";
    std::string end;
    for (int i = 0; i < 200; ++i)
        end += "12/27 00:00:00 T1 a log line of a daemon that died, number " + std::to_string(i) +
               "\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    bool made = fd >= 0 && ftruncate(fd, LOG_SIZE - static_cast<off_t>(end.size())) == 0 &&
                pwrite(fd, end.data(), end.size(), LOG_SIZE - static_cast<off_t>(end.size())) ==
                    static_cast<ssize_t>(end.size());
    if (fd >= 0) close(fd);
    std::string tail;
    for (auto _ : state) {
        if (!made || LogTail::read(path.c_str(), 20, tail) != 0) {
            state.SkipWithError("the log cannot be made or read");
            break;
        }
        benchmark::DoNotOptimize(tail.data());
    }
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace

BENCHMARK(BM_LogTail_Last20LinesOf256MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
