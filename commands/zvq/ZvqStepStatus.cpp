/*
 * Turns step states into display text and keeps the sortable lines of a listing until they are
 * printed. GetStepStatus sets the active and idle flags itself and takes its wording from
 * stateTexts, which consults holdTexts where a hold can show. Listing lines go through
 * AddQueryStatusLine, then DisplayQueryStatusLines, then FreeQueryStatusLines: the list holds bare
 * pointers into a shared pool, so none may be used after that last call. The state text sits in
 * one static buffer, so a caller that needs two texts at once must copy the first.
 */
#include "commands/zvq/ZvqStepStatus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory_resource>
#include <new>
#include <string>
#include <vector>

#include "commands/zvq/ZvqHelpers.h"
#include "commands/zvq/ZvqRecords.h"
#include "commands/zvq/ZvqState.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"
#include "lib/job/Step.h"

// DisplayStepCountLine prints its arguments rather than these counters, so a caller must pass them
// to have them shown.
int TotalJobSteps_zvqx = 0;
int WaitingJobSteps_zvqx = 0;
int PendingJobSteps_zvqx = 0;
int RunningJobSteps_zvqx = 0;
int HeldJobSteps_zvqx = 0;
int PreemptedJobSteps_zvqx = 0;

SimpleVector<ZVQ_STATUS_LINE *> query_status_lines(0, 5);

namespace {

// The status lines' records and texts: a pass makes many small ones and
// frees them all at once.
std::pmr::monotonic_buffer_resource status_line_pool;

// The long text of a step the system preempted, finished with the
// preempting step's identifier and ")".
constexpr char SYSTEM_PREEMPTED[] = "Preempted (system-initiated-";

// That text around the longest identifier; every other text is shorter.
char status_text[sizeof SYSTEM_PREEMPTED - 1 + MAX_STEP_ID_LENGTH + sizeof ")"];

struct Texts {
    const char *long_text;
    const char *short_text;
};

// The hold texts of the flags, or null for a step in no hold.
const Texts *holdTexts(int flags) {
    static const Texts USER_AND_SYSTEM = {"User & System Hold", "HS"};
    static const Texts USER_AND_SYSTEM_MOVED = {"User & System Hold (Move Job)", "HS"};
    static const Texts SYSTEM = {"System Hold", "S"};
    static const Texts SYSTEM_MOVED = {"System Hold (MoveJob)", "S"};
    static const Texts USER = {"User Hold", "H"};
    bool user = (flags & ZVQS_USER_HOLD) != 0;
    bool moved = (flags & ZVQS_MOVE_JOB_HOLD) != 0;
    // A move-job hold counts as a system hold even without that flag: together with the user flag
    // it reads "User & System Hold (Move Job)" and HS, alone "System Hold (MoveJob)" and S.
    bool system = moved || (flags & ZVQS_SYSTEM_HOLD) != 0;
    if (user && system) return moved ? &USER_AND_SYSTEM_MOVED : &USER_AND_SYSTEM;
    if (system) return moved ? &SYSTEM_MOVED : &SYSTEM;
    if (user) return &USER;
    return nullptr;
}

Texts stateTexts(int state, int flags, bool system_preempted) {
    switch (state) {
        case STATE_IDLE:
        case STATE_UNEXPANDED: {
            // A hold replaces the idle text only; GetStepStatus goes by the state alone and still
            // sets idle to 1 for such a step.
            const Texts *hold = holdTexts(flags);
            return hold != nullptr ? *hold : Texts{"Idle", "I"};
        }
        case STATE_PENDING:
            return {"Pending", "P"};
        case STATE_STARTING:
            return {"Starting", "ST"};
        case STATE_RUNNING:
            if (flags & ZVQS_CHECKPOINTING) return {"Checkpointing", "CK"};
            return {"Running", "R"};
        case STATE_COMPLETE_PENDING:
            return {"Complete Pending", "CP"};
        case STATE_REJECT_PENDING:
            return {"Reject Pending", "XP"};
        case STATE_REMOVE_PENDING:
            return {"Remove Pending", "RP"};
        case STATE_VACATE_PENDING:
            return {"Vacate Pending", "VP"};
        case STATE_COMPLETED:
            return {"Completed", "C"};
        case STATE_REJECTED:
            return {"Rejected", "X"};
        case STATE_REMOVED:
            return {"Removed", "RM"};
        case STATE_VACATED:
            return {"Vacated", "V"};
        case STATE_CANCELED:
            return {"Canceled", "CA"};
        case STATE_NOTRUN:
            return {"Not Run", "NR"};
        case STATE_TERMINATED:
            return {"Terminated", "TX"};
        case STATE_SUBMISSION_ERR:
            return {"Submission Error", "SX"};
        case STATE_HOLD: {
            // A held step whose flags name no hold still needs a text, and is shown as a user
            // hold.
            const Texts *hold = holdTexts(flags);
            return hold != nullptr ? *hold : Texts{"User Hold", "H"};
        }
        case STATE_DEFERRED:
            return {"Deferred", "D"};
        case STATE_NOTQUEUED:
            return {"Not Queued", "NQ"};
        case STATE_PREEMPTED:
            // The system's form is finished by the caller with the step.
            return {system_preempted ? SYSTEM_PREEMPTED : "Preempted (user-initiated)", "E"};
        case STATE_PREEMPT_PENDING:
            return {system_preempted ? "Preempt Pending (system-initiated)"
                                     : "Preempt Pending (user-initiated)",
                    "EP"};
        case STATE_RESUME_PENDING:
            return {"Resume Pending", "MP"};
        // A step moving to other machines: its short texts are two letters
        // that no other state uses.
        case STATE_MIGRATE_PENDING:
            return {"Migrate Pending", "MQ"};
        case STATE_MIGRATE_RUNNING:
            return {"Migrate Running", "MR"};
        case STATE_MIGRATE_PAUSED:
            return {"Migrate Paused", "MS"};
        case STATE_MIGRATE_TERMINATING:
            return {"Migrate Terminating", "MT"};
        default:
            return {"Unknown", "?"};
    }
}

}  // namespace

const char *GetStepStatus(int state, int flags, int form, int &active, int &idle,
                          const char *psid) {
    const bool system_preempted = psid != nullptr && *psid != '\0';
    // Cleared first, so that a held, finished or unknown state leaves both at 0 whatever the
    // caller's variables held.
    active = 0;
    idle = 0;
    switch (state) {
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_RUNNING:
        case STATE_MIGRATE_PENDING:
        case STATE_MIGRATE_RUNNING:
        case STATE_MIGRATE_PAUSED:
        case STATE_MIGRATE_TERMINATING:
            active = 1;
            break;
        case STATE_IDLE:
        case STATE_UNEXPANDED:
            idle = 1;
            break;
        default:
            break;
    }
    Texts t = stateTexts(state, flags, system_preempted);
    // Only the long form uses psid. The 28-character prefix, at most 279 characters of psid and
    // the closing parenthesis make 308, which with the null fills the 309-byte buffer; a longer
    // identifier is cut by the precision so that the parenthesis stays.
    if (form != STEP_STATUS_LONG) {
        const size_t n = std::min(std::strlen(t.short_text), sizeof status_text - 1);
        std::memcpy(status_text, t.short_text, n);
        status_text[n] = '\0';
    } else if (state == STATE_PREEMPTED && system_preempted)
        std::snprintf(status_text, sizeof status_text, "%s%.*s)", SYSTEM_PREEMPTED,
                      static_cast<int>(MAX_STEP_ID_LENGTH), psid);
    else
        std::snprintf(status_text, sizeof status_text, "%s", t.long_text);
    return status_text;
}

void DisplayStepCountLine(int total, int waiting, int pending, int running, int held,
                          int preempted) {
    // A value other than 1 selects the "in query" message. The total is printed as given, not
    // added up from the other five.
    if (query_all_jobs == 1)
        dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 14, 513,
                 "%1$d job step(s) in queue, %2$d waiting, %3$d pending, %4$d running, %5$d "
                 "held, %6$d preempted\n",
                 total, waiting, pending, running, held, preempted);
    else
        dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 14, 597,
                 "%1$d job step(s) in query, %2$d waiting, %3$d pending, %4$d running, %5$d "
                 "held, %6$d preempted\n",
                 total, waiting, pending, running, held, preempted);
}

void AddQueryStatusLine(int32_t key1, int32_t key2, int64_t key3, const char *text) {
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    char *copy = nullptr;
    void *room = nullptr;
    try {
        // The text needs no alignment, the record does. Both come from the pool, so neither may be
        // freed by itself; the list entry stays valid until FreeQueryStatusLines.
        copy = static_cast<char *>(status_line_pool.allocate(length + 1, 1));
        room = status_line_pool.allocate(sizeof(ZVQ_STATUS_LINE), alignof(ZVQ_STATUS_LINE));
    } catch (const std::bad_alloc &) {
        OutOfMemory();
    }
    std::memcpy(copy, text, length + 1);
    query_status_lines.insert(new (room) ZVQ_STATUS_LINE{key1, key2, key3, copy});
}

int Comp_QS_Lines(const void *a, const void *b) {
    const ZVQ_STATUS_LINE *x = *static_cast<ZVQ_STATUS_LINE *const *>(a);
    const ZVQ_STATUS_LINE *y = *static_cast<ZVQ_STATUS_LINE *const *>(b);
    // Keys are compared, not subtracted, since a difference could overflow. Lines with keys (6, 0,
    // 99), (5, 1, 20) and (5, 1, 30) come out in that order.
    if (x->sort_key1 != y->sort_key1) return x->sort_key1 > y->sort_key1 ? -1 : 1;
    if (x->sort_key2 != y->sort_key2) return x->sort_key2 > y->sort_key2 ? -1 : 1;
    if (x->sort_key3 != y->sort_key3) return x->sort_key3 < y->sort_key3 ? -1 : 1;
    return 0;
}

void DisplayQueryStatusLines() {
    if (query_status_lines.size() == 0) return;
    // Sorting works on a copy of the pointers, so query_status_lines keeps the order of adding.
    std::vector<ZVQ_STATUS_LINE *> lines(query_status_lines.data(),
                                         query_status_lines.data() + query_status_lines.size());
    // Stable: lines of equal keys keep the order they were added in.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const ZVQ_STATUS_LINE *x, const ZVQ_STATUS_LINE *y) {
                         return Comp_QS_Lines(&x, &y) < 0;
                     });
    constexpr uint64_t FLAGS = DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG;
    constexpr const char *FORMAT = "%1$s\n";
    // Where each line would come out unchanged (the plain format and no
    // control character to escape), the lines go out together, a write for
    // many of them instead of one each.
    Printer *printer = Printer::defPrinter();
    // A catalog text other than the plain format would change each line, so batching is given up
    // then, as it is without an enabled printer.
    const bool together = printer != nullptr && printer->isEnabled(FLAGS) &&
                          std::strcmp(printer->catalogText(17, 6, FORMAT), FORMAT) == 0;
    constexpr size_t BLOCK = 1 << 16;
    std::string block;
    // Called only while together is true, since printer may be null otherwise.
    auto flush = [&] {
        if (block.empty()) return;
        printer->print(FLAGS, block.c_str());
        block.clear();
    };
    for (const ZVQ_STATUS_LINE *line : lines) {
        const char *text = line->status_line;
        const size_t length = std::strlen(text);
        // When batching, a line with control characters goes out by itself through dprintfx. The
        // block collected so far must be written first, or this line would overtake earlier ones.
        if (!together || dprintf_has_control(text, length)) {
            if (together) flush();
            dprintfx(FLAGS, 17, 6, FORMAT, text);
            continue;
        }
        block.append(text, length);
        block += '\n';
        // The size is tested after adding, so a block can pass 65536 bytes: 65530 bytes and a
        // 100-character line with its newline go out as 65631.
        if (block.size() >= BLOCK) flush();
    }
    // Writes the remainder that never reached BLOCK.
    if (together) flush();
}

void FreeQueryStatusLines() {
    // The pointers go first: once the pool is released, each would point to freed memory.
    query_status_lines.clear();
    status_line_pool.release();
}
