/*
 * Prints step counts per summary object and a grand total. DisplayJobSummaryInfo walks the answer
 * with nextObj, reads each object's five counts through count_of, adds them to a running sum and
 * passes them to printLine, where values are capped on their way to int.
 */
#include "commands/zvq/ZvqSummary.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/ZvqState.h"
#include "lib/api/zvapi.h"
#include "lib/fwork/Debug.h"
#include "platform/zvapi/api/ZvQuery.h"

namespace {

// Held in 64 bits: the counts of an answer are only bounded below, and
// their sums must not wrap. A line shows each at most as INT_MAX.
struct Counts {
    int64_t waiting = 0;
    int64_t pending = 0;
    int64_t running = 0;
    int64_t held = 0;
    int64_t preempted = 0;
    int64_t total() const { return waiting + pending + running + held + preempted; }
};

int shown(int64_t n) {
    // Caps only what is printed: two counts of 2000000000 add up to 4000000000 in the sum and show
    // as 2147483647.
    return static_cast<int>(std::min<int64_t>(n, INT_MAX));
}

// A count the object does not give stays 0.
int count_of(QueryObject *summary, ZVAPI_Specification code) {
    int n = 0;
    zv_get_data(summary, code, &n);
    return n;
}

void printLine(const char *name, const Counts &c) {
    dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 14, 836,
             "%1$s: %2$d job steps in queue, %3$d waiting, %4$d pending, %5$d running, %6$d "
             "held, %7$d preempted.\n",
             name, shown(c.total()), shown(c.waiting), shown(c.pending), shown(c.running),
             shown(c.held), shown(c.preempted));
}

}  // namespace

void DisplayJobSummaryInfo(ZvQuery *query, QueryObject *first, int count, int query_kind) {
    Counts sums;
    QueryObject *summary = first;
    for (int i = 0; i < count && summary != nullptr; i++) {
        Counts c;
        c.waiting = count_of(summary, ZV_JobSummaryWaitingCount);
        c.running = count_of(summary, ZV_JobSummaryRunningCount);
        c.pending = count_of(summary, ZV_JobSummaryPendingCount);
        c.held = count_of(summary, ZV_JobSummaryHeldCount);
        c.preempted = count_of(summary, ZV_JobSummaryPreemptedCount);
        char *name = nullptr;
        zv_get_data(summary, ZV_JobSummaryName, &name);
        sums.waiting += c.waiting;
        sums.pending += c.pending;
        sums.running += c.running;
        sums.held += c.held;
        sums.preempted += c.preempted;
        // QRY_TOTAL drops the line per object, but its counts have already gone into the sums.
        if (query_kind != QRY_TOTAL) printLine(name != nullptr ? name : "", c);
        // The name is a heap text this loop owns; free accepts the null left when the object gave
        // none.
        std::free(name);
        summary = query->nextObj();
    }
    // Objects whose counts are all 0 lead to the no-status message too, even when their own lines
    // were just printed.
    if (count >= 1 && sums.total() != 0)
        printLine("Total", sums);
    else
        dprintfx(DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG, 14, 3,
                 "%1$s: There is currently no job status to report.\n", MyName);
}
