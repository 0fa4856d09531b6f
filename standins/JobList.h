// The job list a job-queue daemon hands in (JobNewCmd 7) and answers a
// send-all (25) with: each job routed with its steps (class, group,
// state, its wall-clock limit and node when the job file gave them, the
// machines and dispatch time a started step was given, the daemon's own
// machine as its job-queue host, the credential user), then the integer
// element that ends the list.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "lib/fwork/NetStream.h"
#include "standins/JobFile.h"

class Step;

// One step of a job; the steps of one job follow each other.
struct ListedJob {
    int number = 0;
    std::string job_class;
    int state = 0;  // its step's present state: idle until started
    // The machines its start order named; empty until started.
    std::vector<std::string> machines = {};
    // Its start order's dispatch time, which the step's reports carry; 0
    // while idle.
    time_t dispatched = 0;
    StandinNode node = {};
    int64_t wall_clock_limit = -1;  // seconds; -1 for none
    int step = 0;                   // in its job
};

struct JobOwner {
    std::string host;  // the job-queue daemon's machine
    std::string user;
    std::string group;
};

// The id of a listed job's step: "host.number.step".
std::string listedStepId(const std::string &host, int number, int step = 0);

// The machines a start order's step names, in order.
std::vector<std::string> startedOn(Step &step);

// Writes the jobs, each with its steps (the entries of one number that
// follow each other); false when the stream refuses a value.
bool routeJobs(NetStream &s, const JobOwner &owner, const std::vector<ListedJob> &jobs,
               time_t queued);
// Writes the list: the jobs, then the integer element 0 that ends it.
bool routeJobList(NetStream &s, const JobOwner &owner, const std::vector<ListedJob> &jobs,
                  time_t queued);
