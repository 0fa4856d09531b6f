// The real central manager with its munged and a job-queue stand-in on
// this machine, holding one-step idle jobs of OWNERS owners handed in as
// job lists, and the job query (31) read whole: shared by the benchmarks
// that ask a full queue.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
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

namespace bench_queue {

constexpr int OWNERS = 1000;
constexpr std::chrono::seconds SETUP_WAIT{120};
const char *const HOST = "127.0.0.1";
// The job-queue daemon's machine: loopback connections come from it.
const char *const SCHEDD = "localhost";

inline std::string ownerName(int i) {
    char name[16];
    snprintf(name, sizeof name, "zvq%04d", i);
    return name;
}

inline std::string lastLines(const std::string &text, int n) {
    size_t at = text.size();
    while (n-- > 0 && at > 0) at = text.rfind('\n', at - 2);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// The stand-ins' lines are not wanted here.
class DroppingPrinter : public Printer {
protected:
    void write(const char *, size_t) override {}
};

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
inline bool query(int port, int flag, const std::vector<std::string> &users, Answer &a,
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
inline bool oneInt(int port) {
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
// and, when jobs is not 0, that many one-step idle jobs of OWNERS owners;
// extra is added to the configuration (a tool's keywords).
struct Cluster {
    DroppingPrinter quiet;
    Printer *previous = nullptr;
    TempDir tmp;
    int port = -1;
    bool up = false;
    std::string why;
    std::unique_ptr<JobQueueStandin> schedd;
    std::unique_ptr<DaemonRun> negotiator;

    explicit Cluster(int jobs, const std::string &extra = "") {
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
            << "machine 127.0.0.1 {\n}\n"
            << extra;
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

}  // namespace bench_queue
