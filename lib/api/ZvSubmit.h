// Bodies: platform/zvapi/api/ZvSubmit.cpp.
// Handing a job in: the job command file is read and parsed in the caller's
// process, as the caller, and the parsed job goes with the caller's MUNGE
// credential to a job-queue daemon, which answers the job's number.
#pragma once

#include <memory>

#include "lib/fwork/ZvError.h"

class Job;

// Holds what a submission made: the parsed job, which lives as long as it.
class JobManagement {
public:
    JobManagement();
    ~JobManagement();
    JobManagement(const JobManagement &) = delete;
    JobManagement &operator=(const JobManagement &) = delete;

    Job *job() const { return _job; }
    void adopt(Job *job);

private:
    Job *_job = nullptr;
};

// Submits the job command file. *jm and *job are set once the file parsed;
// the caller deletes *jm (which owns *job) and *error. The monitor program
// and its argument may be null. version is 10, reserved null and flag 1.
// 0 when the job-queue daemon took the job (its number and host are then
// in *job); 1 with *error saying why otherwise.
int zv_submit_xtnd(const char *file, JobManagement **jm, Job **job, const char *monitor_program,
                   const char *monitor_argument, int version, const char *reserved, ZvError **error,
                   int flag);

// Copies standard input into a new temporary job command file (mode 0600)
// and returns its name, which the caller frees; null on failure (errno
// says why).
char *write_stdin();
// Removes a file write_stdin made; 0, or -1.
int rm_temp_file(const char *name);
