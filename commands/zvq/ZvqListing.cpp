#include "commands/zvq/ZvqListing.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "commands/cmdutil/DisplayRecord.h"
#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/DispSpecs.h"
#include "commands/zvq/ZvqHelpers.h"
#include "commands/zvq/ZvqState.h"
#include "commands/zvq/ZvqStepStatus.h"
#include "commands/zvq/ZvqTextBuilders.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"
#include "lib/hxv/HxBlock.h"
#include "lib/job/Step.h"
#include "lib/util/TrimDomain.h"
#include "platform/zvapi/api/QueryObject.h"
#include "platform/zvapi/api/ZvQuery.h"

namespace {

constexpr uint64_t MSG = DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG;

void printLine(const char *line) {
    dprintfx(MSG, 17, 6, "%1$s\n", line);
}

// A column set of the standard listing: its columns in order, the ones a
// sizing call widens, and its separator character.
struct ColumnSet {
    std::vector<DispSpecs> columns;
    std::vector<DispSpecs> sized;
    int separator_number;
    const char *separator;
};

const ColumnSet STANDARD_SET{{DSP_STD_STEP_ID, DSP_STD_OWNER, DSP_STD_QUEUE_DATE, DSP_STD_STATUS,
                              DSP_STD_USER_PRIORITY, DSP_STD_CLASS, DSP_STD_HOST_NAME},
                             {DSP_STD_STEP_ID, DSP_STD_OWNER, DSP_STD_CLASS},
                             775,
                             "-"};
const ColumnSet EXTENDED_SET{
    {DSP_EXT_STEP_ID, DSP_EXT_OWNER, DSP_EXT_QUEUE_DATE, DSP_EXT_STATUS, DSP_EXT_USER_PRIORITY,
     DSP_EXT_CLASS, DSP_EXT_HOST_NAME, DSP_EXT_JOB_CPU},
    {DSP_EXT_STEP_ID, DSP_EXT_OWNER, DSP_EXT_CLASS, DSP_EXT_HOST_NAME},
    775,
    "-"};
const ColumnSet HALVEX_SET{{DSP_HX_STEP_ID, DSP_HX_OWNER, DSP_HX_QUEUE_DATE, DSP_HX_ZV, DSP_HX_JS,
                            DSP_HX_BS, DSP_HX_BLOCK, DSP_HX_SIZE},
                           {DSP_HX_STEP_ID, DSP_HX_OWNER, DSP_HX_BLOCK},
                           776,
                           "_"};

const ColumnSet &columnSet(int minor) {
    if (minor == QRY_EXTENDED) return EXTENDED_SET;
    if (minor == QRY_HX) return HALVEX_SET;
    return STANDARD_SET;
}

// The field texts of one step, in the set's column order. A listing fills
// one set of fields for every step: each copy keeps its room for the next.
// A field the line is made from before its text changes is only seen.
class Fields {
public:
    // The most columns a set has.
    static constexpr size_t MAX = 8;

    void clear() { used = 0; }
    // A copy of field.
    void push_back(std::string_view field) {
        copies[used].assign(field);
        views[used] = copies[used];
        used++;
    }
    // field itself, which must stay until the step's line is made.
    void push_view(std::string_view field) { views[used++] = field; }
    void push_empty(size_t n) {
        for (size_t i = 0; i < n; i++) push_view(std::string_view());
    }
    std::string_view operator[](size_t i) const { return views[i]; }

private:
    std::array<std::string, MAX> copies;
    std::array<std::string_view, MAX> views;
    size_t used = 0;
};

// The last submission time made into its text, kept for a batch: the steps
// of a job share their job's, and the local time is costly to look up.
struct SubmittedText {
    bool held = false;
    int64_t when = 0;
    std::string text;
} last_submitted;

const std::string &submitted(int64_t when) {
    if (last_submitted.held && last_submitted.when == when) return last_submitted.text;
    time_t t = static_cast<time_t>(when);
    struct tm local {};
    localtime_r(&t, &local);
    // "%2d/%-2d %02d:%02d" of the month, day, hour and minute, made by hand:
    // snprintf was most of this text's cost.
    auto digit = [](int n) { return static_cast<char>('0' + n % 10); };
    const int month = local.tm_mon + 1;
    const int day = local.tm_mday;
    const char text[] = {month < 10 ? ' ' : digit(month / 10),
                         digit(month),
                         '/',
                         day < 10 ? digit(day) : digit(day / 10),
                         day < 10 ? ' ' : digit(day),
                         ' ',
                         digit(local.tm_hour / 10),
                         digit(local.tm_hour),
                         ':',
                         digit(local.tm_min / 10),
                         digit(local.tm_min)};
    last_submitted.held = true;
    last_submitted.when = when;
    last_submitted.text.assign(text, sizeof text);
    return last_submitted.text;
}

// Seconds as hours, minutes and seconds.
std::string cpuTime(int64_t seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string jobCpu(const ZVQ_STEP *step) {
    if (step->usage == nullptr) return "none recorded";
    const rusage64 &u = step->usage->step;
    int64_t micro = u.ru_utime.tv_usec + u.ru_stime.tv_usec;
    int64_t seconds = u.ru_utime.tv_sec + u.ru_stime.tv_sec + micro / 1000000;
    char text[32];
    std::snprintf(text, sizeof text, "%-13.13s", cpuTime(seconds).c_str());
    return text;
}

const char *hxJobStatusName(int status) {
    static const char *const NAMES[] = {"SETUP",   "LOADING",    "STARTING", "RUNNING", "DEBUG",
                                        "CLEANUP", "TERMINATED", "ERROR",    "NAV"};
    if (status < 0 || status >= static_cast<int>(sizeof NAMES / sizeof NAMES[0])) return "NAV";
    return NAMES[status];
}

std::string firstTwo(const char *text) {
    return std::string(text != nullptr ? text : "").substr(0, 2);
}

const char *text(const char *field) {
    return field != nullptr ? field : "";
}

void standardFields(const ZVQ_STEP *step, int minor, Fields &fields) {
    const ZVQ_JOB *job = step->p_job;
    int active = 0;
    int idle = 0;
    const bool extended = minor == QRY_EXTENDED;
    // The identifier's and the state's texts are the builders' own buffers,
    // kept until their next call; the submission time's until the next time.
    fields.push_view(extended ? CreateIdString(step, 17, 12, 4) : CreateIdString(step, 24, 18, 5));
    fields.push_view(text(job->uname));
    fields.push_view(submitted(job->q_date));
    fields.push_view(GetStepStatus(step->status, step->flags, 2, active, idle, step->psid.c_str()));
    char prio[16];
    fields.push_back(
        std::string_view(prio, std::to_chars(prio, prio + sizeof prio, step->prio).ptr));
    fields.push_view(text(step->jobclass));
    const ZVQ_MACH *first = step->machine != nullptr ? step->machine[0] : nullptr;
    if (step->cluster_option != nullptr && strcasecmp(step->cluster_option, "scale_across") == 0) {
        fields.push_view(active ? "scale_across" : "");
    } else if (first != nullptr && first->name != nullptr && *first->name != '\0') {
        if (active)
            fields.push_back(trim_domain(first->name).c_str());
        else
            fields.push_view(idle ? "(alloc)" : "");
    } else {
        fields.push_view("");
    }
    if (extended) fields.push_back(jobCpu(step));
}

void halvexFields(const ZVQ_STEP *step, Fields &fields) {
    const ZVQ_JOB *job = step->p_job;
    int active = 0;
    int idle = 0;
    fields.push_back(CreateIdString(step, 24, 18, 5));
    fields.push_back(text(job->uname));
    fields.push_back(submitted(job->q_date));
    fields.push_back(GetStepStatus(step->status, step->flags, 2, active, idle, step->psid.c_str()));
    const Step *library = step->step_obj;
    const char *block = library != nullptr ? library->hxStepBlock().c_str() : "";
    if (idle || *block == '\0') {
        fields.push_empty(4);
        return;
    }
    fields.push_back(firstTwo(hxJobStatusName(library->hxJobStatus())));
    fields.push_back(firstTwo(enum_to_string(library->hxBlockStatus())));
    fields.push_back(block);
    fields.push_back(std::to_string(library->hxStepShape().getNodeCount()));
}

// The sort key of a queued line by state: running first, completed last.
int32_t stateKey(int status) {
    switch (status) {
        case STATE_COMPLETED:
            return 1;
        case STATE_REMOVED:
            return 2;
        case STATE_REMOVE_PENDING:
            return 3;
        case STATE_NOTQUEUED:
            return 9;
        case STATE_HOLD:
            return 10;
        case STATE_UNEXPANDED:
            return 11;
        case STATE_IDLE:
            return 12;
        case STATE_PENDING:
        case STATE_MIGRATE_PENDING:
            return 13;
        case STATE_STARTING:
            return 14;
        case STATE_RUNNING:
        case STATE_MIGRATE_RUNNING:
        case STATE_MIGRATE_PAUSED:
        case STATE_MIGRATE_TERMINATING:
            return 15;
        default:
            return 6;
    }
}

// The six counts of one batch, in the count line's order.
struct StepCounts {
    int total = 0;
    int waiting = 0;
    int pending = 0;
    int running = 0;
    int held = 0;
    int preempted = 0;
};

// Counts the step by its state; false for a state no listing shows.
bool classify(const ZVQ_STEP *step, StepCounts &c) {
    switch (step->status) {
        case STATE_IDLE:
        case STATE_UNEXPANDED:
            c.total++;
            if ((step->flags & (ZVQS_USER_HOLD | ZVQS_SYSTEM_HOLD)) != 0)
                c.held++;
            else
                c.waiting++;
            return true;
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_PREEMPT_PENDING:
        case STATE_RESUME_PENDING:
        case STATE_MIGRATE_PENDING:
            c.total++;
            c.pending++;
            return true;
        case STATE_RUNNING:
        case STATE_MIGRATE_RUNNING:
        case STATE_MIGRATE_PAUSED:
        case STATE_MIGRATE_TERMINATING:
            c.total++;
            c.running++;
            return true;
        case STATE_HOLD:
        case STATE_DEFERRED:
        case STATE_NOTQUEUED:
            c.total++;
            c.held++;
            return true;
        case STATE_PREEMPTED:
            c.total++;
            c.preempted++;
            return true;
        default:
            return (step->status >= STATE_COMPLETE_PENDING && step->status <= STATE_TERMINATED) ||
                   step->status == STATE_SUBMISSION_ERR;
    }
}

void addToTotals(const StepCounts &c) {
    TotalJobSteps_zvqx += c.total;
    WaitingJobSteps_zvqx += c.waiting;
    PendingJobSteps_zvqx += c.pending;
    RunningJobSteps_zvqx += c.running;
    HeldJobSteps_zvqx += c.held;
    PreemptedJobSteps_zvqx += c.preempted;
}

// As print_with_width with LEFT_ADJUSTED, without a format made and read
// for every field of every line: a positive width cuts and pads to it, a
// negative one only pads, 0 takes the text as it is.
struct LeftAdjusted {
    size_t length;  // of the field's text taken
    size_t width;   // the column's, the text and its padding
};

LeftAdjusted leftAdjusted(const DISPLAY_RECORD &record, std::string_view field) {
    const size_t width = static_cast<size_t>(std::abs(record.width));
    const size_t length = record.width > 0 ? std::min(field.size(), width) : field.size();
    return {length, std::max(length, width)};
}

// The set's columns of fields, one blank between; the text stays until the
// next line is made.
const char *columnsLine(const ColumnSet &set, const Fields &fields) {
    static std::string line;
    LeftAdjusted columns[Fields::MAX];
    const size_t count = set.columns.size();
    size_t size = count;  // the blanks and the closing NUL
    for (size_t i = 0; i < count; i++) {
        columns[i] = leftAdjusted(dispRecs[set.columns[i]], fields[i]);
        size += columns[i].width;
    }
    // Written in place: a line is made for every step.
    if (line.size() < size) line.resize(size);
    char *at = line.data();
    for (size_t i = 0; i < count; i++) {
        if (i > 0) *at++ = ' ';
        at = std::copy_n(fields[i].data(), columns[i].length, at);
        at = std::fill_n(at, columns[i].width - columns[i].length, ' ');
    }
    *at = '\0';
    return line.c_str();
}

// The header's line; the columns widen to their titles first.
string headerLine(const ColumnSet &set) {
    string line;
    for (size_t i = 0; i < set.columns.size(); i++) {
        DISPLAY_RECORD &rec = dispRecs[set.columns[i]];
        const char *title = Printer::defPrinter() != nullptr
                                ? Printer::defPrinter()->catalogText(
                                      rec.title_set_number, rec.title_msg_number, rec.title)
                                : rec.title;
        resize_disp_rec(rec, title);
        if (i > 0) line += " ";
        print_with_width(line, rec, title, LEFT_ADJUSTED);
    }
    return line;
}

string separatorLine(const ColumnSet &set) {
    const char *c = Printer::defPrinter() != nullptr ? Printer::defPrinter()->catalogText(
                                                           14, set.separator_number, set.separator)
                                                     : set.separator;
    string line;
    for (size_t i = 0; i < set.columns.size(); i++) {
        string column;
        print_separator(column, dispRecs[set.columns[i]], c);
        if (i > 0) line += " ";
        line += column;
    }
    return line;
}

}  // namespace

void DisplayStepStandard(int mode, ZVQ_STEP *step, int minor) {
    const ColumnSet &set = columnSet(minor);
    if (mode == SHOW_HEADER) {
        printLine(headerLine(set).c_str());
        return;
    }
    if (mode == SHOW_SEPARATOR) {
        printLine(separatorLine(set).c_str());
        return;
    }
    if (step == nullptr || step->p_job == nullptr) return;
    if (&set == &HALVEX_SET && step->step_mode != Step::HALVEX) return;
    static Fields fields;
    fields.clear();
    if (&set == &HALVEX_SET)
        halvexFields(step, fields);
    else
        standardFields(step, minor, fields);
    if (mode == SHOW_SIZING) {
        for (DispSpecs column : set.sized)
            for (size_t i = 0; i < set.columns.size(); i++)
                if (set.columns[i] == column)
                    resize_disp_rec(dispRecs[column], std::string(fields[i]).c_str());
        return;
    }
    if (mode != SHOW_INFO) return;
    const char *line = columnsLine(set, fields);
    if ((minor & QRY_EXTENDED) != 0)
        printLine(line);
    else
        AddQueryStatusLine(stateKey(step->status), step->queue_sysprio, step->p_job->q_date, line);
}

void DisplayJobInfo(ZvQuery *query, QueryObject *first, int count, const int *, int, int major,
                    int minor, int no_lists) {
    if (major == QRY_LONG) notBuilt("long listing");
    if (major == QRY_FF) notBuilt("custom listing");
    if (major == QRY_RAW) notBuilt("raw listing");
    if (major == QRY_USERSJCF) notBuilt("job command file listing");
    if (minor == QRY_PMPT) notBuilt("preemption listing");
    last_submitted = SubmittedText();
    StepCounts counts;
    // Without -W a line needs only its own step and the widths the header
    // sets, and the standard lines are printed sorted after every step is
    // read: each job's records then go as soon as its lines are made, and
    // the header, made at the first step, is printed before the sorted
    // lines. With -W the widths need every step first, and the extended
    // listing prints each line as it is made, after the header: both keep
    // the records of the whole batch.
    const bool whole_batch = W_option != 0 || (minor & QRY_EXTENDED) != 0;
    // Only the extended set reads more of a step than a brief record holds.
    const ZvqFill fill = minor == QRY_EXTENDED ? ZvqFill::ALL : ZvqFill::STANDARD;
    std::vector<ZVQ_JOB *> jobs;
    bool first_line = true;
    string heading, rule;
    auto display = [&](ZVQ_JOB *record) {
        for (int i = 0; record != nullptr && i < record->step_count; i++) {
            ZVQ_STEP *step = record->step[i];
            if (step == nullptr) continue;
            if (first_line) {
                first_line = false;
                if (whole_batch) {
                    DisplayStepStandard(SHOW_HEADER, nullptr, minor);
                    DisplayStepStandard(SHOW_SEPARATOR, nullptr, minor);
                } else {
                    heading = headerLine(columnSet(minor));
                    rule = separatorLine(columnSet(minor));
                }
            }
            DisplayStepStandard(SHOW_INFO, step, minor);
        }
    };
    QueryObject *object = first;
    for (int n = 0; n < count && object != nullptr; n++) {
        Job *job = object->job();
        ZVQ_JOB *record = job != nullptr ? Create_ZVQ_JOB(job, no_lists, fill) : nullptr;
        for (int i = 0; record != nullptr && i < record->step_count; i++) {
            ZVQ_STEP *&step = record->step[i];
            if (step == nullptr) continue;
            if (!classify(step, counts)) {
                if (Cmd_Debug != 0)
                    dprintfx(DBG_ALWAYS | DBG_NOHEADER,
                             "Status of job step %s.%d.%d can not be determined. Status = %d\n",
                             text(step->id.from_host), step->id.cluster, step->id.proc,
                             step->status);
                Free_ZVQ_STEP(step);
                delete step;
                step = nullptr;
                continue;
            }
            if (W_option != 0) DisplayStepStandard(SHOW_SIZING, step, minor);
        }
        if (whole_batch) {
            jobs.push_back(record);
        } else {
            display(record);
            Free_ZVQ_JOB(record);
            delete record;
        }
        object = n + 1 < count ? query->nextObj() : nullptr;
    }
    for (ZVQ_JOB *record : jobs) display(record);
    for (ZVQ_JOB *record : jobs) {
        Free_ZVQ_JOB(record);
        delete record;
    }
    if (!first_line && !whole_batch) {
        printLine(heading.c_str());
        printLine(rule.c_str());
    }
    // Printed lines go at once: a later batch of the pass prints only its own.
    if (query_status_lines.size() > 0) {
        DisplayQueryStatusLines();
        FreeQueryStatusLines();
    }
    addToTotals(counts);
    if (minor == QRY_EXTENDED) return;
    NewLine();
    DisplayStepCountLine(counts.total, counts.waiting, counts.pending, counts.running, counts.held,
                         counts.preempted);
}
