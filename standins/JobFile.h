// The stand-ins' job file: one job a line, its class, the absolute path of
// its program and the program's arguments, separated by blanks. A double
// quote groups blanks into one argument; a backslash takes the next
// character as it is. Blank lines and lines starting with '#' are skipped.
// The file, its lines and their words are bounded; a bad line refuses the
// whole file with its number.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct StandinJob {
    std::string job_class;
    std::string program;            // an absolute path
    std::vector<std::string> args;  // after the program's own name
};

constexpr size_t MAX_JOB_FILE_BYTES = 4 << 20;
constexpr size_t MAX_JOB_LINE = 4096;
constexpr size_t MAX_JOBS = 100000;
constexpr size_t MAX_JOB_ARGS = 256;

// One line; false with the reason when it is not a job. A line holding no
// job (blank, comment) gives true and an empty class.
bool parseJobLine(const std::string &line, StandinJob &job, std::string &why);

// The jobs of a file's text; false with "line N: reason" at the first bad
// line, and no jobs.
bool parseJobText(const std::string &text, std::vector<StandinJob> &jobs, std::string &why);

// The jobs of the file at path; false with the reason.
bool readJobFile(const std::string &path, std::vector<StandinJob> &jobs, std::string &why);

// The program's argument vector: its path first, then its arguments.
std::vector<std::string> argumentVector(const StandinJob &job);
