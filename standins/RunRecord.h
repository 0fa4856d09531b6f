// The records the job-queue stand-in and the execution stand-in exchange on
// one loopback connection per run (standins/README.md): the run request,
// then the answer that the program started or was refused, then, once it
// started, its end. A signal order for a run that is under way (stop,
// continue or end its process group) comes on a connection of its own and is
// answered there. Each is one XDR record; every count and text is bounded
// when it is read.
#pragma once

#include <string>
#include <vector>

#include "lib/fwork/NetStream.h"

// The first word of a run request, and of a signal order.
constexpr int RUN_REQUEST_MARK = 0x5a565231;
constexpr int RUN_SIGNAL_MARK = 0x5a565232;

struct RunRequest {
    std::string step_id;
    std::string user;
    std::vector<std::string> argv;  // the program's absolute path first
    int time_limit = 0;             // seconds
    // A submitted step's folder (absolute) and its output and error files
    // (relative to the folder, or absolute), which the child opens once it
    // took the run's user; empty: the run's own folder and its files.
    std::string initialdir = {};
    std::string output = {};
    std::string error = {};
};

struct RunStarted {
    int pid = 0;          // 0: refused
    std::string message;  // why it was refused
};

// What a signal order asks of a run's process group.
enum RunSignalOrder : int {
    RUN_STOP = 1,      // SIGSTOP
    RUN_CONTINUE = 2,  // SIGCONT
    RUN_END = 3,       // SIGTERM (and SIGCONT), SIGKILL to the run's pid after RUN_END_GRACE
};

// Seconds an ended run has between SIGTERM and SIGKILL.
constexpr int RUN_END_GRACE = 10;

struct RunSignal {
    std::string step_id;
    int order = 0;  // a RunSignalOrder
};

// The answer to a signal order.
struct RunSignalled {
    int done = 0;         // 1: the run's group was signalled
    std::string message;  // why not
};

// Writes or reads (by the stream's direction) one record's items, without
// the end of record. Reading refuses a wrong mark, an empty or oversized
// argument vector, a program that is no absolute path and a time limit
// below 1.
bool routeRunRequest(NetStream &s, RunRequest &r);
// The same after the mark, which the reader took first (routeRunMark) to
// learn which record it reads.
bool routeRunMark(NetStream &s, int &mark);
bool routeRunRequestItems(NetStream &s, RunRequest &r);
// A signal order: the mark, the step id, the order; reading refuses an
// order that is none of stop, continue and end.
bool routeRunSignal(NetStream &s, RunSignal &r);
bool routeRunSignalItems(NetStream &s, RunSignal &r);
bool routeRunSignalled(NetStream &s, RunSignalled &r);
bool routeRunStarted(NetStream &s, RunStarted &r);
// The wait status of the ended program.
bool routeRunEnded(NetStream &s, int &wait_status);
