/*
 * Turns the fields of job step records into text for the listings, and prints the usage block, the
 * hold notice and the host tree itself. The functions that return a const char * keep their text
 * in a static buffer of their own, so a result must be used or copied before the same function
 * runs again. Those with an out parameter write into the caller's string. Both usage displays run
 * through displayUsage and differ only in their message tables. The host tree is read from the two
 * globals, which must be filled before the walk starts.
 */
#include "commands/zvq/ZvqTextBuilders.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "commands/zvq/ZvqHelpers.h"
#include "commands/zvq/ZvqState.h"
#include "commands/zvq/ZvqStepStatus.h"
#include "lib/config/ZvNetworkUsage.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Step.h"
#include "lib/util/FormatTime.h"
#include "lib/util/TrimDomain.h"

SimpleVector<ZVQ_MACH *> step_all_machines(0, 5);
// While this is 0 the tree walk prints the root alone, as its child loop starts at 1.
int32_t hic_fan_out = 0;

namespace {

// s cut to keep characters, the last kept one replaced by "-".
void cutMarked(std::string &s, int keep) {
    // One character must remain, since back() on an empty string is undefined. Keeping 4 of
    // "abcdefgh" gives "abc-".
    if (keep < 1) keep = 1;
    s.resize(static_cast<size_t>(keep));
    s.back() = '-';
}

// s cut to keep characters, then "-" appended.
void cutAppended(std::string &s, int keep) {
    // The result is one longer than keep: 4 of "abcdefgh" gives "abcd-", and a negative keep
    // leaves just "-".
    if (keep < 0) keep = 0;
    s.resize(static_cast<size_t>(keep));
    s += '-';
}

// One message of catalogue set 14: its number and the format text handed along with it.
struct UsageLine {
    int number;
    const char *text;
};

// The fourteen counters in their order, after the three time lines.
const int64_t &counter(const rusage64 &u, int i) {
    // The order has to match STEP_COUNTERS and STARTER_COUNTERS entry by entry, or values print
    // under the wrong label. i must be 0 to 13, the range displayUsage runs through.
    const int64_t *counters[] = {&u.ru_maxrss,  &u.ru_ixrss,  &u.ru_idrss,  &u.ru_isrss,
                                 &u.ru_minflt,  &u.ru_majflt, &u.ru_nswap,  &u.ru_inblock,
                                 &u.ru_oublock, &u.ru_msgsnd, &u.ru_msgrcv, &u.ru_nsignals,
                                 &u.ru_nvcsw,   &u.ru_nivcsw};
    return *counters[i];
}

// The formats pad the microseconds to six digits with zeros, so 42 of them print as ".000042" and
// not as a larger fraction.
void timeLine(const UsageLine &line, int64_t seconds, int64_t micros) {
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 14, line.number, line.text,
             format_time(seconds).c_str(), static_cast<int>(micros));
}

// Taking the tables as references to arrays of fixed length lets the compiler reject an array of
// another length.
void displayUsage(const rusage64 &u, const UsageLine (&times)[3], const UsageLine (&counters)[14]) {
    timeLine(times[0], u.ru_utime.tv_sec, u.ru_utime.tv_usec);
    timeLine(times[1], u.ru_stime.tv_sec, u.ru_stime.tv_usec);
    int64_t seconds = u.ru_utime.tv_sec + u.ru_stime.tv_sec;
    int64_t micros = u.ru_utime.tv_usec + u.ru_stime.tv_usec;
    // One carry is enough while each part is below 1000000: 1.700000 plus 2.600000 gives 3 seconds
    // and 1300000, which becomes 4.300000.
    if (micros >= 1000000) {
        seconds++;
        micros -= 1000000;
    }
    timeLine(times[2], seconds, micros);
    for (int i = 0; i < 14; i++)
        dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 14, counters[i].number, counters[i].text,
                 static_cast<long long>(counter(u, i)));
}

// The order is user, system, total, as displayUsage indexes them. The leading blanks put the
// colons in one column, shared with STEP_COUNTERS.
const UsageLine STEP_TIMES[3] = {
    {509, "     Step User Time: %1$s.%2$6.6d\n"},
    {510, "   Step System Time: %1$s.%2$6.6d\n"},
    {511, "    Step Total Time: %1$s.%2$6.6d\n"},
};
const UsageLine STEP_COUNTERS[14] = {
    {471, "        Step maxrss: %1$lld\n"}, {472, "         Step ixrss: %1$lld\n"},
    {473, "         Step idrss: %1$lld\n"}, {474, "         Step isrss: %1$lld\n"},
    {475, "        Step minflt: %1$lld\n"}, {476, "        Step majflt: %1$lld\n"},
    {477, "         Step nswap: %1$lld\n"}, {478, "       Step inblock: %1$lld\n"},
    {479, "       Step oublock: %1$lld\n"}, {480, "        Step msgsnd: %1$lld\n"},
    {481, "        Step msgrcv: %1$lld\n"}, {482, "      Step nsignals: %1$lld\n"},
    {483, "         Step nvcsw: %1$lld\n"}, {484, "        Step nivcsw: %1$lld\n"},
};
const UsageLine STARTER_TIMES[3] = {
    {506, "  Starter User Time: %1$s.%2$6.6d\n"},
    {507, "Starter System Time: %1$s.%2$6.6d\n"},
    {508, " Starter Total Time: %1$s.%2$6.6d\n"},
};
const UsageLine STARTER_COUNTERS[14] = {
    {457, "     Starter maxrss: %1$lld\n"}, {458, "      Starter ixrss: %1$lld\n"},
    {459, "      Starter idrss: %1$lld\n"}, {460, "      Starter isrss: %1$lld\n"},
    {461, "     Starter minflt: %1$lld\n"}, {462, "     Starter majflt: %1$lld\n"},
    {463, "      Starter nswap: %1$lld\n"}, {464, "    Starter inblock: %1$lld\n"},
    {465, "    Starter oublock: %1$lld\n"}, {466, "     Starter msgsnd: %1$lld\n"},
    {467, "     Starter msgrcv: %1$lld\n"}, {468, "   Starter nsignals: %1$lld\n"},
    {469, "      Starter nvcsw: %1$lld\n"}, {470, "     Starter nivcsw: %1$lld\n"},
};

}  // namespace

// When the whole is too wide, the part that exceeds its own width gives way. If both do, each is
// cut to its width; otherwise a number that fits its width stays whole and the host is cut, else
// the number is cut.
const char *CreateIdString(const ZVQ_STEP *step, int total_width, int host_width,
                           int number_width) {
    // The steps of a listing mostly share one host: its short form is kept.
    static std::string last_from_host, last_host;
    // Tells "nothing cached yet" from a cached empty host. Without it a first step with no host
    // would match the initially empty key.
    static bool held = false;
    const char *from_host = step->id.from_host != nullptr ? step->id.from_host : "";
    if (!held || last_from_host != from_host) {
        last_from_host = from_host;
        last_host = trim_domain(from_host).c_str();
        held = true;
    }
    std::string host = last_host;
    char digits[32];
    // The first number may use 16 characters, which leaves at least 15 after the dot; a 32-bit
    // value needs at most 11.
    char *end = std::to_chars(digits, digits + 16, step->id.cluster).ptr;
    *end++ = '.';
    end = std::to_chars(end, digits + sizeof digits, step->id.proc).ptr;
    std::string number(digits, end);
    const int hlen = static_cast<int>(host.size());
    const int nlen = static_cast<int>(number.size());
    // The dot takes one column, hence total_width - 1. The 2 taken off below is the dot and the
    // "-". With total_width 10 and number_width 6, "abcdefgh" and "12.3" have 8 + 4 characters,
    // more than 9, so the host keeps 10 - 2 - 4 = 4 and the result is "abcd-.12.3", exactly 10
    // wide.
    if (!W_option && hlen + nlen > total_width - 1) {
        if (hlen > host_width && nlen > number_width) {
            cutMarked(host, host_width);
            cutMarked(number, number_width);
        } else if (nlen <= number_width) {
            cutAppended(host, total_width - 2 - nlen);
        } else {
            cutAppended(number, total_width - 2 - hlen);
        }
    }
    // At most 1023 characters, as trunc_string would leave them.
    static char buffer[1024];
    const size_t room = sizeof buffer - 1;
    size_t at = std::min(host.size(), room);
    std::memcpy(buffer, host.data(), at);
    // The dot and the number get only the room the host leaves, so a host of 1023 characters or
    // more fills the buffer alone.
    if (at < room) buffer[at++] = '.';
    const size_t tail = std::min(number.size(), room - at);
    std::memcpy(buffer + at, number.data(), tail);
    buffer[at + tail] = '\0';
    return buffer;
}

const char *trunc_string(const char *text, int length) {
    static char buffer[4096];
    if (text == nullptr) text = "";
    if (length < 0) length = 0;
    // A short text is handed back uncopied, so the result then lives only as long as the caller's
    // text.
    if (std::strlen(text) < static_cast<size_t>(length)) return text;
    // The cut is not marked: "abcdef" with length 4 becomes "abcd".
    std::snprintf(buffer, sizeof buffer, "%.*s", length < 4095 ? length : 4095, text);
    return buffer;
}

const char *CreateTimeString(int64_t t, int form) {
    static char buffer[64];
    time_t when = static_cast<time_t>(t);
    struct tm local {};
    // A time whose year does not fit struct tm gives an empty string instead of a date.
    if (localtime_r(&when, &local) == nullptr) {
        buffer[0] = '\0';
        return buffer;
    }
    // struct tm counts months from 0 and years from 1900, so tm_mon 0 and tm_year 124 print as 01
    // and 2024.
    if (form == 1)
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d", local.tm_mon + 1,
                      local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min);
    else
        std::snprintf(buffer, sizeof buffer, "%02d/%02d %02d:%02d", local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min);
    return buffer;
}

void display_rusage_step(const rusage64 &usage) {
    displayUsage(usage, STEP_TIMES, STEP_COUNTERS);
}

void display_rusage_starter(const rusage64 &usage) {
    displayUsage(usage, STARTER_TIMES, STARTER_COUNTERS);
}

void FormatNetworkUsage(const Step *step, string &out) {
    std::string text;
    int cursor = 0;
    bool first = true;
    for (ZvNetworkUsage *u = step->getFirstNetworkUsage(cursor); u != nullptr;
         u = step->getNextNetworkUsage(cursor)) {
        // The first usage stays unindented so that it can follow on a line the caller has begun.
        if (!first) text += std::string(21, ' ');
        first = false;
        text += u->getNetworkId() == ZvNetworkUsage::BY_NETWORK_TYPE
                    ? std::string("-1")
                    : std::to_string(u->getNetworkId());
        // Any subsystem other than IP is written as US.
        text += '(';
        text += std::to_string(u->getInstances()) + "," + u->getProtocols().c_str() + "," +
                (u->getSubsystem() == ZvNetworkUsage::IP ? "IP" : "US") + "," +
                std::to_string(u->getNumberOfWindows()) + "," +
                std::to_string(u->getAdapterMemory()) + "," +
                std::to_string(u->getImmediateSendBuffers()) + "," +
                std::to_string(u->getCollectiveGroups()) + "," + std::to_string(u->getEndPoints()) +
                "),\n";
    }
    // Replaces what out held, unlike FormatCpuList, which appends; a step without usages leaves it
    // empty.
    out = string(text.c_str());
}

void FormatCpuList(ZVQ_TASK_CPU *const *cpus, int count, string &out) {
    // A null entry ends the list even before count is reached, while an entry without a string
    // still adds its comma.
    for (int i = 0; i < count && cpus != nullptr && cpus[i] != nullptr; i++) {
        out += ",";
        out += cpus[i]->cpu_usage_string != nullptr ? cpus[i]->cpu_usage_string : "";
    }
}

const char *FormatTaskInstance(const ZVQ_TASK_INST *inst) {
    static string text;
    // The string outlives the call, so the previous instance's text has to be cleared first.
    text = "";
    if (inst == nullptr) return text.c_str();
    const ZVQ_MACH *m = inst->machine;
    if (m == nullptr || m->name == nullptr || *m->name == '\0') {
        text = "null";
    } else {
        // strcspn stops at the first dot or at the end, so "node7.east" gives "node7". A name of
        // 48 characters stays whole; one of 49 becomes 47 characters and "-".
        std::string name(m->name, std::strcspn(m->name, "."));
        if (name.size() >= 49) cutMarked(name, 48);
        text = string(name.c_str());
    }
    text += ":";
    text += string(inst->id);
    text += ":";
    // The list keeps its leading comma: machine node7, id 2 and the CPU strings "0" and "1" give
    // "node7:2:,0,1".
    FormatCpuList(inst->task_cpu, inst->task_cpu_count, text);
    return text.c_str();
}

int PrintConsResModifyHold(const ZVQ_STEP *step) {
    // A step without a library object counts as not held.
    if (step->step_obj == nullptr || !step->step_obj->modifyHold()) return 0;
    int active = 0, idle = 0;
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 14, 177, "The status of job step is : %1$s\n",
             GetStepStatus(step->status, step->flags, STEP_STATUS_LONG, active, idle,
                           step->psid.c_str()));
    NewLine();
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 14, 813,
             "The ENFORCE_RESOURCE_SUBMISSION keyword is true. \nThis job step does not have the "
             "required consumable resources defined in either the\nresources or node_resources "
             "job command file keywords.\n\nIssue the zvmodify -k command to define the required "
             "consumable resources for those keywords.\n");
    NewLine();
    return 1;
}

void DisplayStepHTreePreorder(int index, int depth, int stride, const char *cluster_name) {
    // An index off the list prints nothing, so an empty list does not even get the title.
    if (index < 0 || index >= step_all_machines.size()) return;
    const ZVQ_MACH *m = step_all_machines[index];
    const char *state = m->status != nullptr ? m->status : "";
    if (std::strcmp(state, "SOME_RUNNING") == 0) state = "RUNNING";
    // With a positive stride and fan-out no child has index 0, so the title comes once per tree.
    if (index == 0) {
        if (cluster_name != nullptr)
            dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 14, 822,
                     "\nJob Step Status on Allocated Hosts, from cluster %1$s\n", cluster_name);
        else {
            dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 14, 777,
                     "Job Step Status on Allocated Hosts \n");
            dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 14, 778,
                     "----------------------------------\n\n");
        }
    }
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 14, 779, "    %1$s:%2$s\n",
             m->name != nullptr ? m->name : "", state);
    // Children past the list end the walk there; in 64 bits, so that a wide
    // fan-out cannot wrap an index back into the list.
    const int64_t machines = step_all_machines.size();
    // Started at index 0 with stride 1, the walk reaches each machine once. With fan-out 2,
    // machine 0 has the children 1 and 2, machine 1 has 3 and 5, and machine 2 has 4 and 6, so
    // seven machines print in the order 0, 1, 3, 5, 2, 4, 6.
    for (int64_t i = 1; i <= hic_fan_out; i++) {
        int64_t child = index + i * static_cast<int64_t>(stride);
        if (child >= machines) break;
        // The stride of the next level is capped at INT_MAX, so that narrowing it to int cannot
        // make it negative.
        int64_t children = static_cast<int64_t>(stride) * hic_fan_out;
        DisplayStepHTreePreorder(static_cast<int>(child), depth + 1,
                                 static_cast<int>(std::min<int64_t>(children, INT_MAX)),
                                 cluster_name);
    }
}
