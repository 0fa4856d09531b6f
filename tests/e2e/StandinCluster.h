// A local cluster for end-to-end tests: the real central manager and the
// two stand-ins (standins/README.md) in a directory of their own, on ports
// probed free, with the configuration of scripts/local-cluster.sh's
// write_standin_cluster. The machine 127.0.0.1 serves the class "small"
// with two starters, or as many as asked.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "standins/RunUser.h"
#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"

class StandinCluster {
public:
    static constexpr std::chrono::milliseconds DEADLINE{60000};

    explicit StandinCluster(const std::string &extra_settings = "", int starters = 2) {
        // The runs' user must reach its folder under the test's own.
        chmod(tmp.path().c_str(), 0711);
        mkdir((tmp / "comm").c_str(), 0700);
        negotiator_port = probeFreePort();
        collector_port = probeFreePort();
        schedd_port = probeFreePort();
        startd_port = probeFreePort();
        run_port = probeFreePort();
        user = getuid() == 0 ? "nobody" : ownUserName();
        std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        std::ofstream(tmp / "Zorva_config")
            << "NEGOTIATOR_STREAM_PORT = " << negotiator_port << "\n"
            << "COLLECTOR_STREAM_PORT = " << collector_port << "\n"
            << "SCHEDD_STREAM_PORT = " << schedd_port << "\n"
            << "STARTD_STREAM_PORT = " << startd_port << "\n"
            << "MASTER_STREAM_PORT = 1\nCOMM = " << (tmp / "comm")
            << "\nLOG_DIRECTORY = " << tmp.path() << "\nCM_LOG = " << log()
            << "\nCM_DEBUG = D_ALWAYS D_DETAIL D_JOBQUEUE\n"
            << "MIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 1\nMACHINE_UPDATE_INTERVAL = 10\n"
            << "RESOURCE_MANAGER = 127.0.0.1\n"
            << extra_settings
            << "user default {\n}\ngroup default {\n}\nclass default {\n  user default {\n  }\n}\n"
            << "class small {\n  user default {\n  }\n}\n"
            << "class big {\n  user default {\n  }\n}\n"
            << "machine 127.0.0.1 {\n  MAX_STARTERS = " << starters << "\n  CLASS = small("
            << starters << ")\n}\n";
    }

    // A machine stanza after 127.0.0.1's, before the central manager starts:
    // an address two machines share belongs to the first.
    void addMachine(const std::string &name) {
        std::ofstream(tmp / "Zorva_config", std::ios::app) << "machine " << name << " {\n}\n";
    }

    std::string log() const { return tmp / "NegotiatorLog"; }
    std::string logText() const { return readFile(log()); }
    std::string scheddText() const { return readFile(tmp / "schedd.out"); }
    std::string startdText() const { return readFile(tmp / "startd.out"); }
    static bool shows(const std::string &file, const std::string &text) {
        return waitUntil([&] { return readFile(file).find(text) != std::string::npos; }, DEADLINE);
    }
    bool logShows(const std::string &text) const { return shows(log(), text); }
    bool scheddShows(const std::string &text) const { return shows(tmp / "schedd.out", text); }
    std::string report() const {
        return "central manager (" + state(negotiator) + "):\n" + logText() +
               "\njob-queue stand-in (" + state(schedd) + "):\n" + scheddText() +
               "\nexecution stand-in (" + state(startd) + "):\n" + startdText();
    }
    static std::string state(const std::unique_ptr<DaemonRun> &run) {
        return run ? run->state() : "not started";
    }

    std::vector<std::string> env() const {
        std::vector<std::string> all{"ZORVA_MASTER_CONFIG=" + (tmp / "Zorva.cfg")};
        all.insert(all.end(), extra_env.begin(), extra_env.end());
        return all;
    }
    bool startNegotiator() {
        negotiator = std::make_unique<DaemonRun>(builtProgram("Zorva_negotiator"),
                                                 std::vector<std::string>{"-f", "-c", tmp / "comm"},
                                                 env(), tmp / "negotiator.out");
        return negotiator->started() && listening();
    }
    // Both ports of the central manager listen. The stand-ins report to the
    // collector port, and the execution stand-in ends when its first report
    // finds none; each listener opens in its own thread.
    bool listening() const {
        return logShows("Listening on stream port " + std::to_string(negotiator_port) + "\n") &&
               logShows("Listening on stream port " + std::to_string(collector_port) + "\n");
    }
    // The central manager and the execution stand-in, until the central
    // manager has marked 127.0.0.1's execution daemon available.
    bool startMachine() {
        return startNegotiator() && startStartd() &&
               logShows("Marking startd available in machine object for 127.0.0.1\n");
    }
    bool startStartd() {
        startd = std::make_unique<DaemonRun>(
            standin("zv_startd_standin"),
            std::vector<std::string>{"-d", tmp.path(), "-r", std::to_string(run_port)}, env(),
            tmp / "startd.out", standin_group);
        return startd->started();
    }
    // The job-queue stand-in handing in the jobs of the file's text.
    bool startSchedd(const std::string &jobs, const std::vector<std::string> &args = {}) {
        std::ofstream(tmp / "jobs.txt") << jobs;
        std::vector<std::string> all{"-j", tmp / "jobs.txt",        "-u", user,
                                     "-r", std::to_string(run_port)};
        all.insert(all.end(), args.begin(), args.end());
        schedd = std::make_unique<DaemonRun>(standin("zv_schedd_standin"), all, env(),
                                             tmp / "schedd.out", standin_group);
        return schedd->started();
    }
    // SIGTERM and the exit status; -1 when it did not end normally in time.
    static int stop(DaemonRun &run) {
        if (!run.signal(SIGTERM) || !run.waitExit(DEADLINE) || !run.exitedNormally()) return -1;
        return run.exitCode();
    }
    static std::string standin(const char *name) { return binaryDir() + "/standins/" + name; }

    TempDir tmp;
    int negotiator_port = 0, collector_port = 0, schedd_port = 0, startd_port = 0, run_port = 0;
    std::string user;
    // More of the environment of every process started, as "NAME=value".
    std::vector<std::string> extra_env;
    // The process group of the stand-ins started next: their own for a test
    // that stops them.
    DaemonRun::Group standin_group = DaemonRun::Group::TEST;
    std::unique_ptr<DaemonRun> negotiator, startd, schedd;
};
