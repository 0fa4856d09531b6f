// The job-queue stand-in's spool: the jobs it handed in, each step's state
// here, and the reports the central manager has not acknowledged yet, so
// that a restarted stand-in runs no job twice and sends again what was not
// taken. The file's form is in standins/README.md ("The spool").
#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "standins/JobFile.h"
#include "standins/JobList.h"

// A report to the central manager: starting (114), started (9), completed
// (10), rejected (11), removed (8), preempted (98) or resumed (99) of one
// step.
struct StandinReport {
    int code = 0;
    std::string step_id;
    time_t dispatched = 0;    // the dispatch time of the step's start order
    int completion_code = 0;  // completed (10) only
};

// One step of job number N of the stand-in's jobs: a job of the job file has
// one, a submitted job one or more.
struct SpooledStep {
    int number = 0;
    int step = 0;  // in its job, 0 upward
    StandinJob job;
    // idle, starting, running, preempted, completed, remove pending (a
    // terminate order came for its run) or removed
    int state = 0;
    int completion_code = 0;
    time_t dispatched = 0;
    // The machines its start order named, listed while it is not idle.
    std::vector<std::string> machines;
    // Whether the execution stand-in may have been asked to run it: from
    // just before the request goes out until it was rejected.
    bool run_asked = false;
};

struct SpoolImage {
    JobOwner owner;
    std::vector<SpooledStep> steps;     // by job number, then step
    std::deque<StandinReport> reports;  // in the order they were made
};

// A spool larger than this is refused.
constexpr size_t MAX_SPOOL_BYTES = 64 << 20;

std::string encodeSpool(const SpoolImage &image);
// The image of a spool's text; false with the reason, and nothing taken,
// unless the text is a whole spool.
bool decodeSpool(const std::string &text, SpoolImage &image, std::string &why);

// Writes the image to path.new (created mode 0600, no link followed) and
// renames it to path, so that the spool is always one whole image.
bool writeSpool(const std::string &path, const SpoolImage &image, std::string &why);
// Reads the spool at path (no link followed); found is false when there is
// none. False with the reason when it cannot be read whole.
bool readSpool(const std::string &path, SpoolImage &image, bool &found, std::string &why);
