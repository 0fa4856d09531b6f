// One-int transactions over TCP to the real central manager: each
// iteration connects, sends a job query header, reads the one int answer
// and closes, as a tool does (one transaction per connection). Job queries
// are refused with -1 until they are served: that answer counts, only a
// missing one fails. BM_OneIntTransaction uses the product's client code
// (name look-up, connect with a time limit, record stream);
// BM_OneIntTransactionLean sends the same bytes with plain system calls, so
// that the client's own cost weighs less in what is measured of the daemon.
// Run from the build folder (it starts bin/Zorva_negotiator). Beside the
// rate, daemon_cpu_us and client_cpu_us give the CPU time each side spends
// per transaction (the daemon's from its /proc stat, in clock ticks; the
// clients' from this process's usage, which includes the benchmark's own).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"

extern char **environ;

namespace {

int freePort() {
    ZvSocket s;
    if (s.listenInet(AF_INET, "127.0.0.1", 0) != 0) return -1;
    return s.port();
}

// The daemon, started once for every benchmark and killed at exit.
struct Daemon {
    int port = -1;
    pid_t pid = -1;
    std::string dir;
    Daemon() {
        char tmpl[] = "/tmp/zvbench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir = tmpl;
        mkdir((dir + "/comm").c_str(), 0700);
        port = freePort();
        std::ofstream(dir + "/Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        std::ofstream(dir + "/Zorva_config")
            << "NEGOTIATOR_STREAM_PORT = " << port << "\nCOLLECTOR_STREAM_PORT = " << freePort()
            << "\nMASTER_STREAM_PORT = 1\nCOMM = " << dir << "/comm\nCM_LOG = " << dir
            << "/log\nMAX_CM_CYCLE_DELAY = 60\nmachine localhost {\n}\nmachine 127.0.0.1 {\n}\n";
        std::string program =
            std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
            "/../bin/Zorva_negotiator";
        std::string env = "ZORVA_MASTER_CONFIG=" + dir + "/Zorva.cfg";
        std::vector<char *> envp;
        for (char **e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(env.data());
        envp.push_back(nullptr);
        std::string comm = dir + "/comm";
        char f[] = "-f", c[] = "-c";
        char *argv[] = {program.data(), f, c, comm.data(), nullptr};
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid = -1;
        // Up once it answers.
        for (int i = 0; i < 500; ++i) {
            FileDesc *fd = ZvSocket::connectInet("127.0.0.1", port, 1000);
            if (fd != nullptr) {
                delete fd;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Daemon() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

Daemon &daemonOnce() {
    static Daemon d;
    return d;
}

bool transaction(int port) {
    FileDesc *fd = ZvSocket::connectInet("127.0.0.1", port, 5000);
    if (fd == nullptr) return false;
    ZvStream s(fd);
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int word = zv_route_word(ZV_XactCommand, ZV_XactCM, QueryJobsCmd);
    if (s.route(version) <= 0 || s.route(word) <= 0 || !s.endofrecord(TRUE)) return false;
    s.decode();
    int ack = 0;
    return s.route(ack) > 0 && (ack == 1 || ack == -1);
}

// The same request with plain system calls: one record of the header's two
// XDR ints, and the answer's record mark and int.
bool leanTransaction(const sockaddr_in &to) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) {
        const uint32_t request[3] = {
            htonl(0x80000008u), htonl(ZV_PROTOCOL_VERSION),
            htonl(static_cast<uint32_t>(zv_route_word(ZV_XactCommand, ZV_XactCM, QueryJobsCmd)))};
        if (::write(fd, request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
            uint32_t answer[2];
            size_t got = 0;
            while (got < sizeof answer) {
                ssize_t n = ::read(fd, reinterpret_cast<char *>(answer) + got, sizeof answer - got);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            int ack = static_cast<int>(ntohl(answer[1]));
            ok = got == sizeof answer && (ack == 1 || ack == -1);
        }
    }
    ::close(fd);
    return ok;
}

// CPU seconds (user and system) the daemon has used so far; 0 when its stat
// cannot be read.
double daemonCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: state is the
    // first, utime the twelfth, stime the thirteenth.
    size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ownCpu() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

template <bool Lean>
void oneIntTransactions(benchmark::State &state) {
    Daemon &d = daemonOnce();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(d.port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<double> mine;
    int failed = 0;
    double daemon0 = 0, own0 = 0;
    if (state.thread_index() == 0) {
        daemon0 = daemonCpu(d.pid);
        own0 = ownCpu();
    }
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!(Lean ? leanTransaction(to) : transaction(d.port))) ++failed;
        mine.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    // Every client's loop has ended here (the loop's end waits for all).
    if (state.thread_index() == 0 && state.iterations() > 0) {
        double all = static_cast<double>(state.iterations()) * state.threads();
        state.counters["daemon_cpu_us"] = (daemonCpu(d.pid) - daemon0) * 1e6 / all;
        state.counters["client_cpu_us"] = (ownCpu() - own0) * 1e6 / all;
    }
    state.counters["failed"] = failed;
    state.counters["tx_per_s"] =
        benchmark::Counter(static_cast<double>(mine.size()), benchmark::Counter::kIsRate);
    // The first client's latencies stand for all of them.
    if (state.thread_index() == 0 && !mine.empty()) {
        std::sort(mine.begin(), mine.end());
        state.counters["p99_us"] = mine[mine.size() * 99 / 100];
    }
}
void BM_OneIntTransaction(benchmark::State &state) {
    oneIntTransactions<false>(state);
}
void BM_OneIntTransactionLean(benchmark::State &state) {
    oneIntTransactions<true>(state);
}
BENCHMARK(BM_OneIntTransaction)->Threads(1)->Threads(16)->Threads(64)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OneIntTransactionLean)
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
