// Job queries (31) with a MUNGE credential to the real central manager over
// loopback TCP. BM_QueryAllJobs reads the whole answer to QUERY_ALL, every
// job decoded, from a central manager holding JOBS one-step idle jobs of
// OWNERS owners (each owner's jobs handed in as one list of the job-queue
// daemon's, so that admission exchanges keys along one owner's order only);
// beside it, daemon_grow_MiB is the largest growth of the daemon's peak
// resident set over one query (the first grows it most), daemon_cpu_ms and
// client_cpu_ms the CPU each side spends on a query, and encode_ms the
// encoding of the same jobs, as the answer brought them, to a memory stream
// in the same run (answer_MiB its size). BM_QueryOneOwner is one owner's
// QUERY_USER there. BM_VerifiedQuery has 1 and 16 clients each send a
// QUERY_ALL with a fresh credential to a central manager with an empty
// queue, one query a connection; BM_OneIntTransaction the header of a
// reservation request (123, answered -1), the one-int rate of the same run;
// daemon_cpu_us is the daemon's CPU per transaction.
// Run from the build folder (it starts bin/Zorva_negotiator and a munged).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "standins/JobList.h"
#include "standins/JobQueueStandin.h"
#include "standins/StandinWire.h"
#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/support/TestMunged.h"

namespace {

constexpr int JOBS = 100000;
constexpr int OWNERS = 1000;
constexpr std::chrono::seconds SETUP_WAIT{120};
const char *const HOST = "127.0.0.1";
// The job-queue daemon's machine: loopback connections come from it.
const char *const SCHEDD = "localhost";

std::string ownerName(int i) {
    char name[16];
    snprintf(name, sizeof name, "zvq%04d", i);
    return name;
}

std::string lastLines(const std::string &text, int n) {
    size_t at = text.size();
    while (n-- > 0 && at > 0) at = text.rfind('\n', at - 2);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// The stand-ins' lines are not wanted here.
class DroppingPrinter : public Printer {
protected:
    void write(const char *, size_t) override {}
};

double statusKiB(pid_t pid, const char *field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string head = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(head, 0) == 0) return std::stod(line.substr(head.size()));
    return 0;
}

// CPU seconds (user and system) a process has used; its stat's utime and
// stime, the 12th and 13th fields after the command's parenthesis.
double cpuOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The answer of one job query: its jobs (kept, each referenced, when asked)
// and its ending integer.
struct Answer {
    bool whole = false;
    int jobs = 0;
    int ending = -99;
    std::vector<Job *> kept;
    ~Answer() {
        for (Job *j : kept) j->rel_ref("bench");
    }
};

// One job query with a fresh credential, its answer read whole.
bool query(int port, int flag, const std::vector<std::string> &users, Answer &a,
           bool keep = false) {
    const int word = zv_route_word(ZV_XactCommand, ZV_XactCM, QueryJobsCmd);
    QueryParms request(CmdParms::CMD_FROM_USER);
    request.flag = flag;
    for (const std::string &u : users) request.user_list.insert(string(u.c_str()));
    string why;
    if (!MungeCredential::encode(TestMunged::socket().c_str(), word, request.encryption_data, why))
        return false;
    FileDesc *fd = ZvSocket::connectInet(HOST, port, 30000);
    if (fd == nullptr) return false;
    ZvStream s(fd);
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int sent = word;
    if (s.route(version) <= 0 || s.route(sent) <= 0 || !Element::route(s, &request) ||
        !s.endofrecord(TRUE))
        return false;
    s.decode();
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(s, e)) return false;
        if (e->type() == ZV_IntegerType) {
            a.ending = e->to_int();
            e->deallocate();
            a.whole = true;
            return true;
        }
        auto *job = dynamic_cast<Job *>(e);
        if (job == nullptr) {
            e->deallocate();
            return false;
        }
        a.jobs++;
        job->get_ref("bench");
        if (keep)
            a.kept.push_back(job);
        else
            job->rel_ref("bench");
    }
}

// A reservation request's header alone, answered -1 while such requests
// are refused: one int back.
bool oneInt(int port) {
    FileDesc *fd = ZvSocket::connectInet(HOST, port, 30000);
    if (fd == nullptr) return false;
    ZvStream s(fd);
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int word = zv_route_word(ZV_XactCommand, ZV_XactCM, MakeReservationCmd);
    if (s.route(version) <= 0 || s.route(word) <= 0 || !s.endofrecord(TRUE)) return false;
    s.decode();
    int ack = 0;
    return s.route(ack) > 0 && (ack == 1 || ack == -1);
}

// The central manager with its munged, a job-queue stand-in on this machine
// and, when jobs is not 0, that many one-step idle jobs of OWNERS owners.
struct Cluster {
    DroppingPrinter quiet;
    Printer *previous = nullptr;
    TempDir tmp;
    int port = -1;
    bool up = false;
    std::string why;
    std::unique_ptr<JobQueueStandin> schedd;
    std::unique_ptr<DaemonRun> negotiator;

    explicit Cluster(int jobs) {
        previous = Printer::setDefPrinter(&quiet);
        ContextFactory &factory = context_factory();
        factory.add_context_allocator(ZV_JobType, []() -> Context * { return Job::createNew(); });
        factory.add_context_allocator(ZV_StepType, []() -> Context * { return Step::createNew(); });
        if (TestMunged::socket().empty()) {
            why = TestMunged::why();
            return;
        }
        mkdir((tmp / "comm").c_str(), 0700);
        port = probeFreePort();
        const int collector = probeFreePort();
        JobQueueStandin::Options q;
        q.owner = {SCHEDD, "nobody", "default"};
        q.negotiator_port = port;
        q.collector_port = collector;
        q.mode = JobQueueStandin::ANSWER;
        schedd = std::make_unique<JobQueueStandin>(q);
        if (!schedd->listen()) {
            why = "the job-queue stand-in cannot listen";
            return;
        }
        std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        std::ofstream(tmp / "Zorva_config")
            << "NEGOTIATOR_STREAM_PORT = " << port << "\nCOLLECTOR_STREAM_PORT = " << collector
            << "\nSCHEDD_STREAM_PORT = " << schedd->port()
            << "\nMASTER_STREAM_PORT = 1\nCOMM = " << (tmp / "comm")
            << "\nCM_LOG = " << (tmp / "log")
            << "\nMIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 60\n"
            << TestMunged::configLine() << "user default {\n}\ngroup default {\n}\n"
            << "class default {\n  user default {\n  }\n}\nmachine localhost {\n}\n"
            << "machine 127.0.0.1 {\n}\n";
        negotiator = std::make_unique<DaemonRun>(
            builtProgram("Zorva_negotiator"), std::vector<std::string>{"-f", "-c", tmp / "comm"},
            std::vector<std::string>{"ZORVA_MASTER_CONFIG=" + (tmp / "Zorva.cfg")},
            tmp / "negotiator.out");
        if (!waitUntil([&] { return oneInt(port); }, SETUP_WAIT) || !schedd->start() ||
            !schedd->waitEnabled(SETUP_WAIT)) {
            why = "the central manager did not come up";
            return;
        }
        if (jobs > 0 && !handIn(jobs)) return;
        up = true;
    }
    ~Cluster() {
        if (schedd) schedd->stop();
        negotiator.reset();
        Printer::setDefPrinter(previous);
    }

    // Each owner's share as one job list, then waits until a query lists
    // the last owner's: the lists are filed in the order they came. No
    // query of the whole queue runs before the benchmark's own.
    bool handIn(int jobs) {
        const int share = jobs / OWNERS;
        const time_t now = time(nullptr);
        for (int o = 0; o < OWNERS; o++) {
            std::vector<ListedJob> list;
            for (int n = 1; n <= share; n++) list.push_back({o * share + n, "default", STATE_IDLE});
            const JobOwner owner{SCHEDD, ownerName(o), "default"};
            WireOutcome out = sendTransaction(
                port, ZV_XactSchedd, ZV_XactCM, JobNewCmd,
                [&](ZvStream &s) { return routeJobList(s, owner, list, now); }, true);
            if (!out.replied || out.ack != 1) {
                why = "the central manager did not take the jobs of " + owner.user + " (" +
                      (out.replied ? "answered " + std::to_string(out.ack) : "no answer") +
                      "); its log ends: " + lastLines(readFile(tmp / "log"), 5);
                return false;
            }
        }
        if (!waitUntil(
                [&] {
                    Answer a;
                    return query(port, QUERY_USER, {ownerName(OWNERS - 1)}, a) && a.jobs == share;
                },
                SETUP_WAIT)) {
            why = "the central manager does not list the last owner's jobs";
            return false;
        }
        return true;
    }
};

Cluster &full() {
    static Cluster c(JOBS);
    return c;
}
Cluster &empty() {
    static Cluster c(0);
    return c;
}

void BM_QueryAllJobs(benchmark::State &state) {
    Cluster &c = full();
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    const pid_t pid = c.negotiator->id();
    double grow = 0, encode_ms = 0, daemon_cpu = 0, own_cpu = 0, answer_mib = 0;
    int jobs = 0;
    for (auto _ : state) {
        // The peak resident set starts again from the present one.
        std::ofstream(("/proc/" + std::to_string(pid) + "/clear_refs").c_str()) << "5";
        const double before = statusKiB(pid, "VmRSS");
        Answer a;
        const double daemon0 = cpuOf(pid), own0 = cpuOf(getpid());
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = query(c.port, QUERY_ALL, {}, a, true);
        const auto t1 = std::chrono::steady_clock::now();
        daemon_cpu += cpuOf(pid) - daemon0;
        own_cpu += cpuOf(getpid()) - own0;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (!ok || a.jobs != JOBS || a.ending < 0) {
            state.SkipWithError("the answer is not whole");
            return;
        }
        grow = std::max(grow, (statusKiB(pid, "VmHWM") - before) / 1024);
        jobs = a.jobs;
        // The same jobs encoded as the central manager routes them.
        std::vector<char> bytes(size_t{1} << 30);
        datum d{bytes.data(), static_cast<int>(bytes.size())};
        ZvStream m(d, XDR_ENCODE);
        m.setCommonVersion(ZV_PROTOCOL_VERSION);
        const int word = zv_route_word(ZV_XactCM, ZV_XactCommand, QueryJobsCmd);
        const auto e0 = std::chrono::steady_clock::now();
        for (Job *job : a.kept) {
            m.routeFlag(word);
            if (!Element::route(m, job)) {
                state.SkipWithError("a job does not encode to the memory stream");
                return;
            }
        }
        encode_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - e0)
                        .count();
        answer_mib = xdr_getpos(m.xdrs()) / 1048576.0;
    }
    state.counters["jobs"] = jobs;
    state.counters["answer_MiB"] = answer_mib;
    state.counters["daemon_grow_MiB"] = grow;
    state.counters["encode_ms"] = encode_ms;
    // Per query: the daemon's CPU, and this process's (the reading client's).
    state.counters["daemon_cpu_ms"] = daemon_cpu * 1e3 / static_cast<double>(state.iterations());
    state.counters["client_cpu_ms"] = own_cpu * 1e3 / static_cast<double>(state.iterations());
}

void BM_QueryOneOwner(benchmark::State &state) {
    Cluster &c = full();
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    int jobs = 0;
    for (auto _ : state) {
        Answer a;
        if (!query(c.port, QUERY_USER, {ownerName(OWNERS / 2)}, a) || a.jobs != JOBS / OWNERS) {
            state.SkipWithError("the owner's answer is not whole");
            return;
        }
        jobs = a.jobs;
    }
    state.counters["jobs"] = jobs;
}

template <bool Verified>
void rate(benchmark::State &state) {
    Cluster &c = empty();
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    int failed = 0;
    const double daemon0 = state.thread_index() == 0 ? cpuOf(c.negotiator->id()) : 0;
    for (auto _ : state) {
        bool ok = true;
        if (Verified) {
            Answer a;
            ok = query(c.port, QUERY_ALL, {}, a) && a.jobs == 0 && a.ending >= 0;
        } else {
            ok = oneInt(c.port);
        }
        if (!ok) failed++;
    }
    // Every client's loop has ended here: the daemon's CPU per transaction.
    if (state.thread_index() == 0 && state.iterations() > 0)
        state.counters["daemon_cpu_us"] = (cpuOf(c.negotiator->id()) - daemon0) * 1e6 /
                                          static_cast<double>(state.iterations() * state.threads());
    state.counters["failed"] = failed;
    state.counters["tx_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_VerifiedQuery(benchmark::State &state) {
    rate<true>(state);
}
void BM_OneIntTransaction(benchmark::State &state) {
    rate<false>(state);
}

BENCHMARK(BM_QueryAllJobs)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryOneOwner)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VerifiedQuery)->Threads(1)->Threads(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OneIntTransaction)->Threads(1)->Threads(16)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
