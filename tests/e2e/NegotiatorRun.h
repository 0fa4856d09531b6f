// The real central manager in a directory of its own for end-to-end tests,
// by default with 127.0.0.1 as its one machine, and the job lists a
// job-queue daemon files with it, as XDR words.
#pragma once

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/peers/JobList.h"

// debug names the log's categories; settings choose the scheduler kind and
// the rest; stanzas are the users, groups, classes and machines.
class NegotiatorRun {
public:
    static constexpr std::chrono::milliseconds DEADLINE{60000};
    static constexpr const char *ONE_MACHINE =
        "user default {\n}\ngroup default {\n}\nclass default {\n  user default {\n  }\n}\n"
        "machine 127.0.0.1 {\n}\n";

    NegotiatorRun(const std::string &debug, const std::string &settings,
                  const std::string &stanzas = ONE_MACHINE) {
        comm = tmp / "comm";
        log = tmp / "NegotiatorLog";
        mkdir(comm.c_str(), 0700);
        port = probeFreePort();
        collector_port = probeFreePort();
        std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        std::ofstream(tmp / "Zorva_config")
            << "NEGOTIATOR_STREAM_PORT = " << port << "\n"
            << "COLLECTOR_STREAM_PORT = " << collector_port << "\n"
            << "MASTER_STREAM_PORT = 1\nCOMM = " << comm << "\nLOG_DIRECTORY = " << tmp.path()
            << "\nCM_LOG = " << log << "\nCM_DEBUG = " << debug << "\n"
            << settings << stanzas;
        run = std::make_unique<DaemonRun>(
            builtProgram("Zorva_negotiator"), std::vector<std::string>{"-f", "-c", comm},
            std::vector<std::string>{"ZORVA_MASTER_CONFIG=" + (tmp / "Zorva.cfg")}, tmp / "output");
    }
    std::string logText() { return readFile(log); }
    bool logShows(const std::string &text) {
        return waitUntil([&] { return logText().find(text) != std::string::npos; }, DEADLINE);
    }
    int stop() {
        if (!run->signal(SIGTERM) || !run->waitExit(DEADLINE) || !run->exitedNormally()) return -1;
        return run->exitCode();
    }

    TempDir tmp;
    std::string comm;
    std::string log;
    int port = 0;
    int collector_port = 0;
    std::unique_ptr<DaemonRun> run;
};

// How many times part stands in text.
inline size_t countOf(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The jobs of the host, each with steps numbered from 0 (shape, when given,
// sets a step's own fields and may set its job's), then the integer that
// ends the list.
inline std::vector<int> jobListWords(const std::string &host, const std::vector<int> &numbers,
                                     int steps,
                                     const std::function<void(Job &, Step &)> &shape = nullptr) {
    std::vector<char> bytes = routedJobList(
        static_cast<int>(numbers.size()),
        [&](int i) {
            Job *job = new Job;
            job->get_ref("test");
            job->scheddHost(host.c_str());
            job->number(numbers[static_cast<size_t>(i)]);
            job->createId();
            job->queued(1700000000);
            job->credentialUser("ann");
            for (int k = 0; k < steps; k++) {
                Step *step = new Step;
                step->id((std::string(job->id()) + "." + std::to_string(k)).c_str());
                step->number(k);
                if (shape) shape(*job, *step);
                job->addStep(step);
            }
            return job;
        },
        1 << 20);
    std::vector<int> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); i++) {
        uint32_t w;
        std::memcpy(&w, bytes.data() + 4 * i, 4);
        words[i] = static_cast<int>(ntohl(w));
    }
    return words;
}
