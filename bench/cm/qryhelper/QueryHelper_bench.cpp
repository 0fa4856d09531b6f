// The query helper against the central manager's own answers. Two real
// central managers hold the same JOBS jobs of STEPS steps each (OWNERS
// owners, JOBS / OWNERS jobs apiece), filed by a fake job-queue daemon: one
// with the helper enabled and the real helper beside it, one with it
// disabled (the baseline of the same run).
//
// BM_Refresh: the helper's own fetch (GetJobsFromCM, QUERY_ALL with the user
// list "qryhelper", over the central manager's Unix socket) with each job
// entered into the mirror's new indexes by a second thread as it is
// decoded (JobMirror::enter, as the helper's refresh thread does), then the
// mirror's swap and the old one's taking apart (JobMirror::publish) in this
// process, the previous mirror in place; write_hold_ms is the longest wait
// of a reader of jobpath while publish runs (the write locks' hold as a
// query sees it), hold_share that hold over the whole refresh. BM_ToolQueryAll is the
// baseline: the same QUERY_ALL from a tool, the same decoding, answered by
// the central manager with the helper disabled. In both, decode_cpu_ms is
// the decoding thread's CPU over the last fetch and cm_cpu_ms the central
// manager's (all its threads), which run side by side: the fetch takes at
// least the larger of the two. BM_Refresh's filing_cpu_ms is the filing
// thread's over the same fetch.
//
// BM_OwnerQuery_helper and _cm: one owner's QUERY_USER (JOBS / OWNERS
// jobs), handed over to the helper or answered by the central manager
// with the helper disabled; median_ms, p99_ms and p999_ms over the
// iterations, which span a refresh of the helper's (5 s). BM_OwnerQueryRate: the same
// query from 1 and CLIENTS clients at once to the helper-enabled central
// manager; helper_threads is the most threads the helper had.
//
// BM_HelperMemory: the helper's resident set over REFRESHES refreshes of its
// own, refreshed every second, while MEMORY_CLIENTS clients send it one
// owner's query after another: the largest between the starts of the 2nd,
// 5th, 10th, 20th and last and the next, and the peak, and in the label
// each refresh's; a helper that grows by a mirror each refresh stands out
// as rss_last_mb far above rss_5_mb. faults_a_refresh: the helper's minor
// page faults over the refreshes, a refresh; cycle_ms: the median time from
// one refresh's start to the next one's (the 1 s interval included, seen
// to within the 20 ms between samples).
//
// BM_NegotiationPass_helper and _cm: a central manager of their own, with
// the helper beside it or disabled, holding the same jobs, each step with a
// wall clock limit, and the backfill scheduler passing over them every
// second (none placed: no execution daemon reports, so each step is
// refused a machine). idle_ms is the median time of PASSES passes as the
// central manager logs it with no query, loaded_ms of as many (or of those
// that end within PASS_WINDOW, loaded_passes) while CLIENTS clients send
// one owner's query after another; *_cpu_ms and *_wait_ms are the passing
// thread's time on a processor and waiting for one, a pass (the rest of a
// pass is its waits for locks): the clients' decoding runs on the same
// processors.
// Run from the build folder, as root (it starts bin/Zorva_negotiator and
// bin/Zorva_qryhelper).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/qryhelper/DecodingThread.h"
#include "cm/qryhelper/FetchedJobs.h"
#include "cm/qryhelper/GetJobsFromCM.h"
#include "cm/qryhelper/JobMirror.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/WireClient.h"

namespace {

constexpr int JOBS = 10000;
constexpr int STEPS = 5;
constexpr int OWNERS = 100;
constexpr int PER_LIST = 50;
constexpr int CLIENTS = 50;
constexpr int PROTOCOL_VERSION = 234;
constexpr int REFRESHES = 40;
constexpr int MEMORY_CLIENTS = 4;
constexpr std::chrono::seconds SETUP_WAIT{300};
// The helper's resident set past which BM_HelperMemory stops: the machine
// is shared.
constexpr long RSS_LIMIT_KB = 2L << 20;
const char *const REFRESH_LINE = "Get updated jobs from CM.\n";
const char *const LABEL = "bench";
// The benchmarks' central managers but BM_NegotiationPass's: no scheduler
// of their own, so that no pass runs beside the queries.
const char *const API_DISPATCH = "SCHEDULER_TYPE = API\nMAX_CM_CYCLE_DELAY = 60\n";
// BM_NegotiationPass's: a backfill pass every second, each logged with its
// time.
const char *const PASS_DISPATCH =
    "SCHEDULER_TYPE = BACKFILL\nMIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 1\n";
const char *const PASS_LINE = "ZV: Do_hard_dispatching_time = ";
const char *const REFUSED_LINE = " cannot be scheduled because of the following reasons: ";
constexpr size_t PASSES = 10;
constexpr std::chrono::seconds PASS_WINDOW{60};

std::string ownerName(int i) {
    char name[16];
    snprintf(name, sizeof name, "qh%03d", i);
    return name;
}

std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// A number of /proc/<pid>/status (field with its colon): 0 when absent.
long statusOf(pid_t pid, const char *field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return 0;
}

// The minor page faults of the process so far (/proc/<pid>/stat).
long minorFaults(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return 0;
    std::istringstream fields(text.substr(name_end + 2));
    // State, parent, group, session, terminal, its group and flags come first.
    std::string field;
    for (int i = 0; i < 7; i++) fields >> field;
    long faults = 0;
    fields >> faults;
    return faults;
}

int threadsOf(pid_t pid) {
    return static_cast<int>(statusOf(pid, "Threads:"));
}

// The calling thread's CPU so far, in ms.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The CPU of every thread of the process so far, in ms: the first field of
// each thread's /proc schedstat, in nanoseconds (a thread that ended is not
// counted).
double processCpuMs(pid_t pid) {
    double ns = 0;
    std::error_code ec;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ran = 0;
        if (in >> ran) ns += ran;
    }
    return ns / 1e6;
}

// The stand-ins' and this process's own lines are not wanted here.
class DroppingPrinter : public Printer {
protected:
    void write(const char *, size_t) override {}
};

// This process as a central manager: the helper's fetch decodes into its
// jobs and steps, the mirror fills its indexes. Kept to the process's end,
// as in a daemon: its objects are let go by threads that may outlive
// static destruction.
cm &process() {
    static DroppingPrinter quiet;
    static cm *c = [] {
        Printer::setDefPrinter(&quiet);
        Thread::setup();
        return new cm;
    }();
    return *c;
}

// A job query over the Unix socket, its answer decoded job by job; the
// number of jobs, -1 when the answer was not whole.
int query(const std::string &socket, int flag, const char *user) {
    QueryParms p(CmdParms::CMD_FROM_USER);
    p.flag = flag;
    if (user != nullptr) p.user_list.insert(string(user));
    FileDesc *fd = ZvSocket::connectUnix(socket.c_str(), 30000);
    if (fd == nullptr) return -1;
    ZvStream s(fd);
    s.encode();
    int version = PROTOCOL_VERSION;
    int word = zv_route_word(ZV_XactCommand, ZV_XactCM, QueryJobsCmd);
    if (s.route(version) <= 0 || s.route(word) <= 0 || !Element::route(s, &p) ||
        !s.endofrecord(TRUE))
        return -1;
    s.decode();
    int jobs = 0;
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(s, e)) return -1;
        if (e->type() == ZV_IntegerType) {
            e->deallocate();
            return jobs;
        }
        auto *job = dynamic_cast<Job *>(e);
        if (job == nullptr) {
            e->deallocate();
            return -1;
        }
        jobs++;
        job->get_ref(LABEL);
        job->rel_ref(LABEL);
    }
}

// The decoding thread of every fetch, as in the helper, kept to the
// process's end like process().
DecodingThread &decoder() {
    static DecodingThread *d = new DecodingThread;
    return *d;
}

// The decoding thread's CPU so far, in ms.
double decodingCpuMs() {
    double ms = 0;
    decoder().run([&] { ms = threadCpuMs(); });
    return ms;
}

// One fetch as the helper makes it, into jobs; true when it came back whole.
bool fetch(const std::string &socket, const char *user, FetchedJobs &jobs) {
    QueryParms request(CmdParms::CMD_FROM_USER);
    request.command = QueryJobsCmd;
    request.flag = QUERY_ALL;
    if (user != nullptr) request.user_list.insert(string(user));
    auto *sem = new Semaphore(0, 1);
    bool complete = false;
    auto *get = new GetJobsFromCM(&request, decoder(), jobs, sem, complete);
    FileDesc *fd = ZvSocket::connectUnix(socket.c_str(), 30000);
    if (fd != nullptr) {
        ZvStream s(fd);
        get->executeCommand(s);
    }
    delete get;
    ZV_LOCK_WRITE(*sem, "GetJobsFromCM lock");
    ZV_LOCK_RELEASE(*sem, "GetJobsFromCM lock");
    delete sem;
    return complete;
}

// The jobs of a fetch given back unused, the last fetched first: each step's
// reference on its job first. The number of jobs.
int dropFetched(FetchedJobs &fetched) {
    std::vector<Job *> jobs;
    while (fetched.take(jobs)) {
    }
    for (auto at = jobs.rbegin(); at != jobs.rend(); ++at) {
        Job *job = *at;
        Job::step_cursor_t link = nullptr;
        for (JobStep *js = job->getFirstJobStep(link); js != nullptr;
             js = job->getNextJobStep(link)) {
            auto *step = dynamic_cast<cmStep *>(js);
            if (step == nullptr || step->cm_job == nullptr) continue;
            step->cm_job = nullptr;
            job->rel_ref(LABEL);
        }
        job->rel_ref(LABEL);
    }
    return static_cast<int>(jobs.size());
}

// A central manager, with the helper beside it or disabled, holding the
// jobs.
struct Cluster {
    TempDir tmp;
    std::string comm, log;
    int port = 0;
    bool up = false;
    std::string why;
    // The backfill scheduler takes only steps with a wall clock limit.
    bool backfill;
    std::unique_ptr<DaemonRun> negotiator, helper;

    // interval: the helper's QRYHELPER_INTERVAL, or null for its default;
    // dispatch: the scheduler's keywords.
    explicit Cluster(bool with_helper, const char *interval = nullptr,
                     const char *dispatch = API_DISPATCH)
        : backfill(dispatch == PASS_DISPATCH) {
        process();
        comm = tmp / "comm";
        log = tmp / "NegotiatorLog";
        mkdir(comm.c_str(), 0700);
        port = probeFreePort();
        std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        std::ofstream(tmp / "Zorva_config")
            << "NEGOTIATOR_STREAM_PORT = " << port << "\n"
            << "COLLECTOR_STREAM_PORT = " << probeFreePort() << "\n"
            << "MASTER_STREAM_PORT = 1\nSCHEDD_STREAM_PORT = 1\n"
            << dispatch << "COMM = " << comm << "\nLOG_DIRECTORY = " << tmp.path()
            << "\nCM_LOG = " << log << "\nCM_DEBUG = D_ALWAYS\nZORVA_ADMIN = root\n"
            << "user default {\n}\ngroup default {\n}\nclass default {\n  user default {\n  }\n}\n"
            << "machine 127.0.0.1 {\n}\nmachine " << hostName() << " {\n}\n";
        std::vector<std::string> env{"ZORVA_MASTER_CONFIG=" + (tmp / "Zorva.cfg")};
        if (with_helper) env.push_back("QRYHELPER_ENABLED=1");
        negotiator = std::make_unique<DaemonRun>(builtProgram("Zorva_negotiator"),
                                                 std::vector<std::string>{"-f", "-c", comm}, env,
                                                 tmp / "negotiator.out");
        if (!waitUntil([&] { return query(socket(), QUERY_ALL, nullptr) == 0; }, SETUP_WAIT)) {
            why = "the central manager did not come up";
            return;
        }
        if (!handIn()) return;
        if (with_helper) {
            if (interval != nullptr) env.push_back(std::string("QRYHELPER_INTERVAL=") + interval);
            helper = std::make_unique<DaemonRun>(builtProgram("Zorva_qryhelper"),
                                                 std::vector<std::string>{"-f", "-c", comm}, env,
                                                 tmp / "helper.out");
            // Its second fetch starts once the first, made after every job
            // was filed, is rebuilt into the mirror.
            if (!waitUntil([&] { return refreshes() >= 2; }, SETUP_WAIT)) {
                why = "the helper does not answer from a whole mirror";
                return;
            }
        }
        up = true;
    }

    std::string socket() const { return comm + "/negotiator_unix_stream_socket"; }
    // The helper's refreshes started so far.
    int refreshes() const { return countOf(readFile(log + ".qryhelper"), REFRESH_LINE); }

    bool handIn() {
        wireTransaction(ZvSocket::connectInet("127.0.0.1", port, 10000), PROTOCOL_VERSION,
                        zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
        if (!waitUntil(
                [&] {
                    return readFile(log).find("Schedd on machine 127.0.0.1 is up\n") !=
                           std::string::npos;
                },
                SETUP_WAIT)) {
            why = "the job-queue daemon was not taken up";
            return false;
        }
        const int share = JOBS / OWNERS;
        for (int first = 1; first <= JOBS; first += PER_LIST) {
            std::vector<int> numbers;
            for (int n = first; n < first + PER_LIST; n++) numbers.push_back(n);
            const std::string owner = ownerName((first - 1) / share);
            WireReply filed = wireTransaction(
                ZvSocket::connectInet("127.0.0.1", port, 10000), PROTOCOL_VERSION,
                zv_route_word(ZV_XactSchedd, ZV_XactCM, JobNewCmd),
                jobListWords("127.0.0.1", numbers, STEPS, [&](Job &job, Step &step) {
                    job.credentialUser(owner.c_str());
                    if (backfill) step.stepVars().wallClockLimit().hard(3600);
                }));
            if (filed.ack != 1) {
                why = "the central manager did not take the jobs of " + owner;
                return false;
            }
        }
        if (!waitUntil(
                [&] { return query(socket(), QUERY_USER, ownerName(OWNERS - 1).c_str()) == share; },
                SETUP_WAIT)) {
            why = "the central manager does not list the last owner's jobs";
            return false;
        }
        return true;
    }
};

Cluster &withHelper() {
    static Cluster c(true);
    return c;
}
Cluster &withoutHelper() {
    static Cluster c(false);
    return c;
}

void BM_Refresh(benchmark::State &state) {
    Cluster &c = withHelper();
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    JobMirror mirror;
    double fetch_ms = 0, publish_ms = 0, hold_ms = 0, share = 0;
    double decode_cpu = 0, cm_cpu = 0, filing_cpu = 0;
    int jobs = 0, steps = 0;
    for (auto _ : state) {
        FetchedJobs fetched;
        const double decoded = decodingCpuMs();
        const double answered = processCpuMs(c.negotiator->id());
        const auto t0 = std::chrono::steady_clock::now();
        // As the helper's refresh thread enters the jobs its fetch decodes.
        std::thread filer([&] {
            const double start = threadCpuMs();
            std::vector<Job *> batch;
            while (fetched.take(batch)) {
                for (Job *job : batch) mirror.enter(job);
                batch.clear();
            }
            filing_cpu = threadCpuMs() - start;
        });
        const bool whole = fetch(c.socket(), "qryhelper", fetched);
        filer.join();
        const auto t1 = std::chrono::steady_clock::now();
        decode_cpu = decodingCpuMs() - decoded;
        cm_cpu = processCpuMs(c.negotiator->id()) - answered;
        if (!whole) {
            mirror.discard();
            state.SkipWithError("the fetch did not come back whole");
            return;
        }
        // A reader of jobpath, as a handed-over query is, waits while the
        // swap holds it for write.
        std::atomic<bool> publishing{true};
        double longest = 0;
        std::thread reader([&] {
            while (publishing.load()) {
                const auto r0 = std::chrono::steady_clock::now();
                ZV_LOCK_READ(cm::thecm->jobpath.lock, "jobpath");
                const auto r1 = std::chrono::steady_clock::now();
                ZV_LOCK_RELEASE(cm::thecm->jobpath.lock, "jobpath");
                longest =
                    std::max(longest, std::chrono::duration<double, std::milli>(r1 - r0).count());
            }
        });
        const auto t2 = std::chrono::steady_clock::now();
        mirror.publish();
        const auto t3 = std::chrono::steady_clock::now();
        publishing = false;
        reader.join();
        state.SetIterationTime(std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count());
        fetch_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        publish_ms = std::chrono::duration<double, std::milli>(t3 - t2).count();
        hold_ms = std::max(hold_ms, longest);
        share = std::max(share, longest / (fetch_ms + publish_ms));
        jobs = cm::thecm->jobpath.count();
        steps = cm::thecm->global_steppath.count();
    }
    if (jobs != JOBS || steps != JOBS * STEPS) {
        state.SkipWithError("the mirror does not hold every job and step");
        return;
    }
    // The last iteration's parts; the longest hold and largest share.
    state.counters["jobs"] = jobs;
    state.counters["steps"] = steps;
    state.counters["fetch_ms"] = fetch_ms;
    state.counters["publish_ms"] = publish_ms;
    state.counters["decode_cpu_ms"] = decode_cpu;
    state.counters["cm_cpu_ms"] = cm_cpu;
    state.counters["filing_cpu_ms"] = filing_cpu;
    state.counters["write_hold_ms"] = hold_ms;
    state.counters["hold_share"] = share;
    UiList<Job> none;
    mirror.rebuild(none);
}

void BM_ToolQueryAll(benchmark::State &state) {
    Cluster &c = withoutHelper();
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    int jobs = 0;
    double decode_cpu = 0, cm_cpu = 0;
    for (auto _ : state) {
        FetchedJobs fetched;
        const double decoded = decodingCpuMs();
        const double answered = processCpuMs(c.negotiator->id());
        const auto t0 = std::chrono::steady_clock::now();
        const bool whole = fetch(c.socket(), nullptr, fetched);
        const auto t1 = std::chrono::steady_clock::now();
        decode_cpu = decodingCpuMs() - decoded;
        cm_cpu = processCpuMs(c.negotiator->id()) - answered;
        jobs = dropFetched(fetched);
        if (!whole || jobs != JOBS) {
            state.SkipWithError("the answer is not whole");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["jobs"] = jobs;
    state.counters["decode_cpu_ms"] = decode_cpu;
    state.counters["cm_cpu_ms"] = cm_cpu;
}

void ownerQuery(benchmark::State &state, Cluster &c) {
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int jobs = query(c.socket(), QUERY_USER, ownerName(i++ % OWNERS).c_str());
        const auto t1 = std::chrono::steady_clock::now();
        if (jobs != JOBS / OWNERS) {
            state.SkipWithError("an owner's answer is not whole");
            return;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        state.SetIterationTime(ms.back() / 1e3);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["p999_ms"] = ms[std::min(ms.size() - 1, ms.size() * 999 / 1000)];
}
void BM_OwnerQuery_helper(benchmark::State &state) {
    ownerQuery(state, withHelper());
}
void BM_OwnerQuery_cm(benchmark::State &state) {
    ownerQuery(state, withoutHelper());
}

void BM_OwnerQueryRate(benchmark::State &state) {
    Cluster &c = withHelper();
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    int failed = 0, i = state.thread_index(), most = 0;
    for (auto _ : state) {
        if (query(c.socket(), QUERY_USER, ownerName(i++ % OWNERS).c_str()) != JOBS / OWNERS)
            failed++;
        if (state.thread_index() == 0) most = std::max(most, threadsOf(c.helper->id()));
    }
    if (state.thread_index() == 0) state.counters["helper_threads"] = most;
    state.counters["failed"] = failed;
    state.counters["queries_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HelperMemory(benchmark::State &state) {
    static Cluster c(true, "1");
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    const pid_t pid = c.helper->id();
    // The largest resident set while each refresh (from its start to the
    // next one's) runs, in kB.
    std::vector<long> rss;
    std::atomic<bool> sampling{true};
    std::atomic<int> queries{0}, failed{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < MEMORY_CLIENTS; k++)
        clients.emplace_back([&, k] {
            for (int i = k; sampling.load(); i++) {
                if (query(c.socket(), QUERY_USER, ownerName(i % OWNERS).c_str()) != JOBS / OWNERS)
                    failed++;
                queries++;
            }
        });
    const auto stop = [&] {
        sampling = false;
        for (std::thread &t : clients) t.join();
    };
    // From one refresh's start to the next one's, the interval included.
    std::vector<double> cycle_ms;
    long faults = 0;
    for (auto _ : state) {
        rss.clear();
        int seen = c.refreshes();
        const int last = seen + REFRESHES;
        long most = 0;
        const long faults_before = minorFaults(pid);
        auto seen_at = std::chrono::steady_clock::now();
        while (seen < last) {
            const long now = statusOf(pid, "VmRSS:");
            if (now > RSS_LIMIT_KB) {
                stop();
                state.SkipWithError("the helper outgrew the memory this machine can spare");
                return;
            }
            most = std::max(most, now);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int started = c.refreshes();
            if (started == seen) continue;
            rss.push_back(most);
            most = 0;
            const auto now_at = std::chrono::steady_clock::now();
            // The time to the first start seen is not a whole cycle.
            if (rss.size() > 1)
                cycle_ms.push_back(
                    std::chrono::duration<double, std::milli>(now_at - seen_at).count());
            seen_at = now_at;
            seen = started;
        }
        faults = minorFaults(pid) - faults_before;
    }
    stop();
    state.counters["queries"] = queries.load();
    state.counters["failed"] = failed.load();
    state.counters["rss_2_mb"] = static_cast<double>(rss[1]) / 1024;
    state.counters["rss_5_mb"] = static_cast<double>(rss[4]) / 1024;
    state.counters["rss_10_mb"] = static_cast<double>(rss[9]) / 1024;
    state.counters["rss_20_mb"] = static_cast<double>(rss[19]) / 1024;
    state.counters["rss_last_mb"] = static_cast<double>(rss.back()) / 1024;
    std::string each = "MB a refresh:";
    for (long kb : rss) each += " " + std::to_string(kb / 1024);
    state.SetLabel(each);
    state.counters["peak_mb"] = static_cast<double>(statusOf(pid, "VmHWM:")) / 1024;
    state.counters["faults_a_refresh"] = static_cast<double>(faults) / REFRESHES;
    std::sort(cycle_ms.begin(), cycle_ms.end());
    state.counters["cycle_ms"] = cycle_ms[cycle_ms.size() / 2];
}

// A pass the log shows: its time as logged and the thread that ran it.
struct LoggedPass {
    double ms;
    long thread;
};

// The passes the log shows past its first from bytes. A line starts with
// its date, time and "T" and the thread's id.
std::vector<LoggedPass> passesLogged(const std::string &log, size_t from) {
    std::vector<LoggedPass> passes;
    const std::string text = readFile(log);
    for (size_t at = text.find(PASS_LINE, from); at != std::string::npos;
         at = text.find(PASS_LINE, at + 1)) {
        const size_t line = text.rfind('\n', at) + 1;
        const size_t t = text.find(" T", line);
        passes.push_back({std::strtod(text.c_str() + at + std::strlen(PASS_LINE), nullptr) * 1e3,
                          t < at ? std::strtol(text.c_str() + t + 2, nullptr, 10) : 0});
    }
    return passes;
}

// A thread's time on a processor and waiting for one so far, in ms (its
// /proc schedstat).
void threadTimes(pid_t pid, long thread, double &run_ms, double &wait_ms) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) +
                     "/schedstat");
    double run = 0, wait = 0;
    in >> run >> wait;
    run_ms = run / 1e6;
    wait_ms = wait / 1e6;
}

// PASSES passes after the first to end after the call (the one under way
// then is not counted), or those of them that end within PASS_WINDOW of
// the first, at least one: the median of their logged times, and their
// thread's CPU and wait for a processor a pass, from the first one's end
// to the last one's (seen to within the 20 ms between polls).
struct Passes {
    int count = 0;
    double median_ms = 0, cpu_ms = 0, wait_ms = 0;
};
bool nextPasses(Cluster &c, Passes &p) {
    const size_t from = readFile(c.log).size();
    std::vector<LoggedPass> seen;
    const auto ended = [&](const std::function<bool()> &enough) {
        return waitUntil(
                   [&] {
                       seen = passesLogged(c.log, from);
                       return enough() || c.negotiator->exited();
                   },
                   SETUP_WAIT) &&
               !c.negotiator->exited();
    };
    if (!ended([&] { return !seen.empty(); })) return false;
    const long thread = seen[0].thread;
    double run0 = 0, wait0 = 0, run1 = 0, wait1 = 0;
    threadTimes(c.negotiator->id(), thread, run0, wait0);
    const auto window_end = std::chrono::steady_clock::now() + PASS_WINDOW;
    if (!ended([&] {
            return seen.size() > PASSES ||
                   (seen.size() > 1 && std::chrono::steady_clock::now() >= window_end);
        }))
        return false;
    threadTimes(c.negotiator->id(), thread, run1, wait1);
    std::vector<double> ms;
    for (size_t i = 1; i < seen.size() && i <= PASSES; i++) ms.push_back(seen[i].ms);
    p.count = static_cast<int>(ms.size());
    std::sort(ms.begin(), ms.end());
    p.median_ms = ms[ms.size() / 2];
    p.cpu_ms = (run1 - run0) / p.count;
    p.wait_ms = (wait1 - wait0) / p.count;
    return true;
}

// The central manager's backfill pass over the idle steps (none placed: no
// execution daemon reports), as its log times it: the median of PASSES
// passes with no query, then of as many while CLIENTS clients send one
// owner's query after another, handed over to the helper or, without it,
// answered by the central manager.
void negotiationPass(benchmark::State &state, bool with_helper) {
    Cluster c(with_helper, nullptr, PASS_DISPATCH);
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    // A step refused at its intake is in no pass.
    if (readFile(c.log).find(REFUSED_LINE) != std::string::npos) {
        state.SkipWithError("the central manager refused steps: the passes would walk none");
        return;
    }
    Passes idle, loaded;
    std::atomic<int> queries{0}, failed{0};
    for (auto _ : state) {
        if (!nextPasses(c, idle)) {
            state.SkipWithError(c.negotiator->exited() ? "the central manager ended"
                                                       : "the central manager logged no passes");
            return;
        }
        std::atomic<bool> sending{true};
        std::vector<std::thread> clients;
        for (int k = 0; k < CLIENTS; k++)
            clients.emplace_back([&, k] {
                for (int i = k; sending.load(); i++) {
                    if (query(c.socket(), QUERY_USER, ownerName(i % OWNERS).c_str()) !=
                        JOBS / OWNERS)
                        failed++;
                    queries++;
                }
            });
        const auto t0 = std::chrono::steady_clock::now();
        const bool passed = nextPasses(c, loaded);
        const auto t1 = std::chrono::steady_clock::now();
        sending = false;
        for (std::thread &t : clients) t.join();
        if (!passed) {
            state.SkipWithError(c.negotiator->exited()
                                    ? "the central manager ended under the clients"
                                    : "the central manager logged no passes under the clients");
            return;
        }
        state.counters["queries_per_s"] =
            queries.load() / std::chrono::duration<double>(t1 - t0).count();
    }
    state.counters["idle_ms"] = idle.median_ms;
    state.counters["idle_cpu_ms"] = idle.cpu_ms;
    state.counters["idle_wait_ms"] = idle.wait_ms;
    state.counters["loaded_ms"] = loaded.median_ms;
    state.counters["loaded_cpu_ms"] = loaded.cpu_ms;
    state.counters["loaded_wait_ms"] = loaded.wait_ms;
    state.counters["loaded_passes"] = loaded.count;
    state.counters["loaded_over_idle"] = loaded.median_ms / idle.median_ms;
    state.counters["failed"] = failed.load();
}
void BM_NegotiationPass_helper(benchmark::State &state) {
    negotiationPass(state, true);
}
void BM_NegotiationPass_cm(benchmark::State &state) {
    negotiationPass(state, false);
}

BENCHMARK(BM_ToolQueryAll)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refresh)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnerQuery_cm)->Iterations(3000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnerQuery_helper)->Iterations(3000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnerQueryRate)->Threads(1)->Threads(CLIENTS)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_HelperMemory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NegotiationPass_helper)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NegotiationPass_cm)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
