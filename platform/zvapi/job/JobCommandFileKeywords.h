// The settings one step of a job command file collects, and the keywords
// that set them. Private to the reader (JobCommandFile.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/job/Bound.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"

struct JcfLimit {
    int64_t hard = -1;  // -1: none
    int64_t soft = -1;
};

struct JcfSettings {
    std::string job_name;
    // Neither of these two passes on to the next step.
    std::string step_name;
    std::string dependency;

    Step::parallel_mode mode = Step::SERIAL;
    Step::node_usage_t node_usage = Step::SHARED;

    std::string account;
    std::string job_class;
    std::string comment;
    std::string group;
    std::string initialdir;
    std::string input;
    std::string output;
    std::string error;
    std::string shell;
    std::string notify_user;
    std::string ckpt_dir;
    std::string ckpt_file;
    std::string ckpt_execute_dir;
    std::string cluster_option;
    int hold = 0;
    int notification = StepVars::NOTIFY_NEVER;
    checkpoint_t checkpoint = CHECKPOINT_NO;
    int user_priority = 50;
    bool restart = false;
    bool restart_on_same_nodes = false;
    bool coschedule = false;
    Bound<int> blocking{0, Bound<int>::UNSPECIFIED};
    int64_t image_size_kb = 0;
    // In the order of StepVars::limit.
    JcfLimit limits[StepVars::LIMIT_COUNT];

    int node_min = 1;
    int node_max = 1;
    int tasks_per_node = 1;
    std::string requirements;
    std::string preferences;

    std::string executable;
    std::string arguments;
    std::vector<std::string> argument_words;
    std::vector<std::pair<std::string, int64_t>> resources;
};

struct JcfKeyword {
    const char *name;
    // Sets the keyword's value; false with the reason.
    bool (*set)(JcfSettings &settings, const std::string &value, const std::string &cwd,
                std::string &why);
};

// The keyword of that name (any case); null for none.
const JcfKeyword *findJcfKeyword(const std::string &name);
