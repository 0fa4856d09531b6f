// The report an execution daemon's side forwards to the central manager
// (ForwardStartdInfoTransaction, 228): per machine group its name and the
// group with each machine's report, then "END", in one byte buffer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/fwork/FileDesc.h"

// What one execution daemon reports of its machine.
struct StartdReport {
    std::string name;
    std::string state = "Idle";
    int config_time = 100;
    int config_usec = 0;
    double load = 0.25;
    // Items in the ADAPTERS form, e.g. "sn0:switch:4:0.5"; none: no list.
    std::vector<std::string> adapters = {};
    long real_memory = 0;  // megabytes
    long swap = 0;         // kilobytes
    long large_page_size = 0;
    long large_page_count = 0;
};

typedef std::vector<std::pair<std::string, std::vector<StartdReport>>> ForwardedGroups;

// The buffer's bytes: each group's name and routed group, then "END". The
// group form is written word by word, as the resource manager sends it.
std::vector<char> forwardedReport(const ForwardedGroups &groups);

// Sends one report on the connection (owned from now on); no reply comes.
bool sendForwardedReport(FileDesc *fd, int version, const std::vector<char> &bytes);
