// A row of passed-over machines' reasons given as a run and the texts after
// it adds what its texts added one by one would, whatever runs were made
// before it in the pass: the same row again, a row grown at its end by a
// few machines or by many, one whose middle machine's texts changed, a
// shorter one, texts of the same bytes in other records, several kinds of
// row in turn.
#include "cm/place/KeptWalks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/cm/sched/JoinedRunWhole.h"

namespace {

using HashedText = SchedulingReasons::HashedText;

// The records' texts: machine i refused with its own text, the even ones
// also with a text they share; then machine 5 changed, and machine 5's
// texts again in records of their own.
std::vector<std::vector<HashedText>> records() {
    std::vector<std::vector<HashedText>> out;
    for (int i = 0; i < 200; i++) {
        std::vector<string> texts{("Machine m" + std::to_string(i) + " is full.\n").c_str()};
        if (i % 2 == 0) texts.emplace_back("Class busy.\n");
        out.push_back(SchedulingReasons::hashed(texts));
    }
    out.push_back(SchedulingReasons::hashed({"Machine m5 has 2 tasks free.\n"}));
    out.push_back(SchedulingReasons::hashed({"Machine m5 is full.\n", "Class busy.\n"}));
    return out;
}

std::vector<int> span(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; i++) out.push_back(i);
    return out;
}

std::vector<int> plus(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(KeptWalksTest, RowsOfPassedOverReasonsAddWhatAllTheirTextsWould) {
    const std::vector<std::vector<HashedText>> kept = records();
    struct Case {
        const char *what;
        std::vector<std::vector<int>> rows;  // in turn, within one pass
    };
    const std::vector<Case> cases = {
        {"the row again", {span(0, 20), span(0, 20)}},
        {"grown at its end", {span(0, 10), span(0, 20), span(0, 25)}},
        {"grown by many", {span(0, 20), span(0, 150), span(0, 160), span(0, 200)}},
        {"a machine in it changed", {span(0, 20), plus(plus(span(0, 5), {200}), span(6, 20))}},
        {"shorter", {span(0, 20), span(0, 9)}},
        {"its bytes in other records", {span(0, 20), plus(plus(span(0, 5), {201}), span(6, 25))}},
        {"two kinds in turn",
         {span(0, 20), span(20, 30), span(0, 25), plus(span(20, 30), span(0, 4))}},
        {"more kinds than kept",
         {span(0, 3), span(3, 6), span(6, 9), span(9, 12), span(12, 15), span(15, 18), span(0, 6)}},
    };
    // Rows given a run of all their texts, and a run and texts after it.
    int whole_runs = 0, runs_and_more = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KeptWalks::forget();
        std::shared_ptr<const SchedulingReasons::Joined> before;
        for (size_t r = 0; r < c.rows.size(); r++) {
            SCOPED_TRACE("row " + std::to_string(r));
            std::vector<const std::vector<HashedText> *> row;
            std::vector<HashedText> all;
            for (int i : c.rows[r]) {
                row.push_back(&kept[static_cast<size_t>(i)]);
                all.insert(all.end(), kept[static_cast<size_t>(i)].begin(),
                           kept[static_cast<size_t>(i)].end());
            }
            const KeptWalks::PassedRun given = KeptWalks::passedRun(row);
            ASSERT_NE(given.run, nullptr);
            ASSERT_LE(given.held, all.size());
            (given.held == all.size() ? whole_runs : runs_and_more)++;
            // The run is the one join makes of the texts it holds.
            const auto &made = given.run;
            const auto joined = SchedulingReasons::join(
                std::vector<HashedText>(all.begin(), all.begin() + given.held));
            EXPECT_TRUE(JoinedRunWhole(*made) == JoinedRunWhole(*joined));
            // Onto no reasons, it and the texts after it add what all the
            // texts added one by one do.
            std::string expected;
            std::set<std::string> seen;
            for (const HashedText &t : all) {
                const std::string text(t.text.c_str(), static_cast<size_t>(t.text.length()));
                if (seen.insert(text).second) expected += text;
            }
            SchedulingReasons::reasons_lock.lock();
            SchedulingReasons::reasons.clear();
            SchedulingReasons::reasons_lock.unlock();
            SchedulingReasons::addJoined(made);
            SchedulingReasons::addReasons(
                std::vector<HashedText>(all.begin() + given.held, all.end()));
            string report;
            SchedulingReasons::getReport(report);
            EXPECT_EQ(std::string(report.c_str(), report.length()), expected);
            // The same row again is given the run made of it, not a copy.
            if (r > 0 && c.rows[r] == c.rows[r - 1]) {
                EXPECT_EQ(made, before);
            }
            before = made;
        }
    }
    KeptWalks::forget();
    EXPECT_GT(whole_runs, 0);
    EXPECT_GT(runs_and_more, 0);
}

}  // namespace
