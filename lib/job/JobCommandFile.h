// Bodies: platform/zvapi/job/JobCommandFile.cpp (the reader and the public
// calls), platform/zvapi/job/JobCommandFileKeywords.cpp (the keywords).
// The job command file: "#@ keyword = value" directives give a step its
// settings, "#@ queue" ends the step, and the next step starts from the
// settings of the one before. Every other line is kept as the job's
// script. docs/job-command-file.md lists the keywords.
//
// The file is read in the submitter's own process, as the submitter; it is
// bounded (JCF_MAX_BYTES, JCF_MAX_LINE, JCF_MAX_STEPS) and the first fault
// refuses the whole file with "NAME:LINE: reason".
#pragma once

#include <cstddef>
#include <string>

class Job;
class JobManagement;
class ZvError;

constexpr size_t JCF_MAX_BYTES = 1 << 20;
constexpr size_t JCF_MAX_LINE = 4096;
constexpr int JCF_MAX_STEPS = 65536;
// The arguments of one step's program, as the stand-ins' job file bounds
// them.
constexpr size_t JCF_MAX_ARGS = 256;

// Where a job command text comes from.
struct JcfSource {
    // What the error lines name: the file as the user gave it.
    std::string name;
    // The program of a step without "executable": the file's absolute
    // path; empty for a text that is no file.
    std::string program;
    // The directory relative paths are taken from, and the default
    // "initialdir".
    std::string cwd;
};

// The job the text describes, with one reference for the caller; null with
// why ("NAME:LINE: reason", or "NAME: reason" for the file as a whole).
// Fills the steps only: who submits and from where is the caller's.
Job *parseJobCommandText(const std::string &text, const JcfSource &source, std::string &why);

// Read the job command file (zv_parse_file) or text (zv_parse_string) in
// the calling process and make the job, its credential the calling
// process's user and group and its submitting host this host. 0 with *job
// set (one reference the caller's); otherwise -1, *job null and *err the
// reason (the caller deletes it). The management object, the 9 and the 0
// select nothing here: callers pass them as given.
int zv_parse_file(JobManagement *jm, const char *file, Job **job, int version, int flags,
                  ZvError **err);
int zv_parse_string(JobManagement *jm, const char *text, Job **job, int version, int flags,
                    ZvError **err);
