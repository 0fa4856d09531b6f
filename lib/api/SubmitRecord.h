// Bodies: platform/zvapi/api/SubmitRecord.cpp.
// The record a submission carries to a job-queue daemon (SubmitJobCmd at
// SCHEDD_STREAM_PORT, docs/wire-protocol.md, "Handing a job in"): the
// submitter's MUNGE credential, the job's monitor program, and per step what
// the daemon runs. The file itself never travels: the submitter read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class NetStream;
class Job;

struct SubmittedStep {
    int number = 0;  // in its job, 0 upward
    std::string job_class;
    std::string executable;  // an absolute path
    std::vector<std::string> arguments;
    std::string initialdir;  // absolute
    std::string output;      // empty: none, else relative to initialdir or absolute
    std::string error;
    int64_t wall_clock_limit = -1;  // seconds, the hard limit; -1 for none

    bool operator==(const SubmittedStep &) const = default;
};

struct JobSubmission {
    std::string credential;  // the MUNGE credential's text over the route word
    std::string monitor_program;
    std::string monitor_argument;
    std::vector<SubmittedStep> steps;

    bool operator==(const JobSubmission &) const = default;
};

// Bounds a receiver enforces beyond each text's own.
constexpr size_t SUBMIT_MAX_STEPS = 65536;
constexpr size_t SUBMIT_MAX_ARGS = 256;
constexpr size_t SUBMIT_MAX_BYTES = 64u << 20;  // every text of the record together

// Routes the record either way, as the stream is set; decoding refuses,
// with why, a record past the bounds.
bool routeSubmission(NetStream &s, JobSubmission &job, std::string &why);

// The answer: the job's number (at least 1) and an empty text when the
// daemon took the job, 0 and the refusal's text when it did not.
bool routeSubmitAnswer(NetStream &s, int &number, std::string &refusal);

// What a parsed job asks the daemon to run, step by step.
std::vector<SubmittedStep> submittedSteps(Job &job);
