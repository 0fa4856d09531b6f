// The stand-ins' job file: one job a line, its class, the settings of its
// step (words NAME=VALUE: its wall-clock limit and its node), the
// absolute path of its program and the program's arguments, separated by
// blanks. A double quote groups blanks into one argument; a backslash takes
// the next character as it is. Blank lines and lines starting with '#' are
// skipped. The file, its lines and their words are bounded; a bad line
// refuses the whole file with its number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A step's one node: the machines it takes (its instances, at least and at
// most) and its one task, with the task's instances on each machine and
// its consumable requirements, each task instance's amount.
struct StandinNode {
    int min_machines = 0;  // 0: the step has no node
    int max_machines = 0;
    int tasks = 0;
    std::vector<std::pair<std::string, uint64_t>> resources = {};

    bool given() const { return min_machines > 0; }
    bool operator==(const StandinNode &) const = default;
};

struct StandinJob {
    std::string job_class;
    std::string program;            // an absolute path
    std::vector<std::string> args;  // after the program's own name
    StandinNode node = {};
    int64_t wall_clock_limit = -1;  // seconds; -1 for none
    // A submitted step's folder (absolute), its output and error files, and
    // its job's monitor program (absolute) with its argument; empty for
    // none.
    std::string initialdir = {};
    std::string output = {};
    std::string error = {};
    std::string monitor = {};
    std::string monitor_argument = {};
};

constexpr size_t MAX_JOB_FILE_BYTES = 4 << 20;
constexpr size_t MAX_JOB_LINE = 4096;
constexpr size_t MAX_JOBS = 100000;
constexpr size_t MAX_JOB_ARGS = 256;
constexpr int MAX_NODE_MACHINES = 100000;
constexpr int MAX_NODE_TASKS = 100000;
constexpr size_t MAX_TASK_RESOURCES = 64;
// At most the settings of a job: its limit, its node's and each resource.
// and the texts of a submitted step.
constexpr size_t MAX_JOB_SETTINGS = MAX_TASK_RESOURCES + 8;

// Sets the job's step from one NAME=VALUE word: "wall_clock_limit=SECONDS"
// (1 to 2147483647), or of its node "nodes=MIN" or "nodes=MIN,MAX",
// "tasks=N", "resource=NAME:AMOUNT" (once a requirement). False with the
// reason for a word that is none of these or out of bounds. A submitted
// step's texts are settings too: "initialdir=PATH" and "monitor=PATH"
// (absolute), "output=FILE", "error=FILE", "monitor_argument=TEXT". The first node
// setting gives the node one machine and one task until others say more.
bool parseJobSetting(const std::string &word, StandinJob &job, std::string &why);
// The settings that give the step's limit and node again, in that order;
// none for neither.
std::vector<std::string> jobSettings(const StandinJob &job);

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
