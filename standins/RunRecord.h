// The records the job-queue stand-in and the execution stand-in exchange on
// one loopback connection per run (standins/README.md): the run request,
// then the answer that the program started or was refused, then, once it
// started, its end. Each is one XDR record; every count and text is bounded
// when it is read.
#pragma once

#include <string>
#include <vector>

#include "lib/fwork/NetStream.h"

// The first word of a run request.
constexpr int RUN_REQUEST_MARK = 0x5a565231;

struct RunRequest {
    std::string step_id;
    std::string user;
    std::vector<std::string> argv;  // the program's absolute path first
    int time_limit = 0;             // seconds
};

struct RunStarted {
    int pid = 0;          // 0: refused
    std::string message;  // why it was refused
};

// Writes or reads (by the stream's direction) one record's items, without
// the end of record. Reading refuses a wrong mark, an empty or oversized
// argument vector, a program that is no absolute path and a time limit
// below 1.
bool routeRunRequest(NetStream &s, RunRequest &r);
bool routeRunStarted(NetStream &s, RunStarted &r);
// The wait status of the ended program.
bool routeRunEnded(NetStream &s, int &wait_status);
