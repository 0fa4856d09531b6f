/*
 * Combines three /proc sources into one set of figures: the process's stat line for CPU ticks and
 * start time, /proc/uptime for its age, and its status file for memory. measureRun calls
 * statusFigures last among the checks and sets the CPU figures after it, so a false return leaves
 * stat unchanged.
 */
#include "standins/RunStatistics.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/api/OstrabStat.h"

namespace {

// The "Name:   N kB" figures of /proc/PID/status; a name not present
// leaves its figure 0.
bool statusFigures(pid_t pid, OstrabStat &stat) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        long long kb = 0;
        // A line such as "VmRSS: 5120 kB" yields the name with its colon and 5120. Lines whose
        // second word is no number fail the extraction and are skipped.
        if (!(words >> name >> kb) || kb < 0) continue;
        if (name == "VmRSS:")
            stat.real_memory_snapshot = static_cast<int32_t>(kb > INT_MAX ? INT_MAX : kb);
        else if (name == "VmHWM:")
            stat.real_memory_high_water = kb;
        else if (name == "VmSize:")
            stat.virtual_memory_snapshot = kb;
        else if (name == "VmPeak:")
            stat.virtual_memory_high_water = kb;
        else if (name == "HugetlbPages:")
            stat.large_page_snapshot = static_cast<int32_t>(kb > INT_MAX ? INT_MAX : kb);
    }
    return true;
}

}  // namespace

bool measureRun(pid_t pid, OstrabStat &stat, std::string &why) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!in || !std::getline(in, text)) {
        why = "process " + std::to_string(pid) + " cannot be read";
        return false;
    }
    // The command name may hold blanks: the fields follow its last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        why = "the statistics of process " + std::to_string(pid) + " are not readable";
        return false;
    }
    // The text now begins after the command name, so its first word is field 3.
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0, start = 0;
    // Fields 3 (the state) to 22 (the start time), counted from the pid.
    for (int n = 3; n <= 22 && fields >> field; n++) {
        if (n == 14) utime = std::stoull(field);
        if (n == 15) stime = std::stoull(field);
        if (n == 22) start = std::stoull(field);
    }
    double uptime = 0;
    std::ifstream up("/proc/uptime");
    const long hz = sysconf(_SC_CLK_TCK);
    // A line that ends before field 22 leaves the stream failed, so a short record is refused here
    // instead of being counted with zeros.
    if (!fields || !(up >> uptime) || hz <= 0 || !statusFigures(pid, stat)) {
        why = "the statistics of process " + std::to_string(pid) + " are not readable";
        return false;
    }
    const double cpu = static_cast<double>(utime + stime) / static_cast<double>(hz);
    // The start time is in clock ticks since boot and uptime in seconds since boot, so their
    // difference is the age. With hz 100, utime 150, stime 50, start 1000 and uptime 20, cpu is 2
    // s and lived 10 s: cpu_total becomes 2000 ms and cpu_snapshot 20 percent.
    const double lived = uptime - static_cast<double>(start) / static_cast<double>(hz);
    stat.cpu_total = static_cast<int64_t>(cpu * 1000.0);
    stat.cpu_snapshot = lived > 0 ? static_cast<int32_t>(cpu * 100.0 / lived) : 0;
    return true;
}
