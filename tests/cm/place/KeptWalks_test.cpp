// A row of passed-over machines' reasons joined as one run is the run join
// makes of all its texts, whatever runs were made before it in the pass:
// the same row again, a row grown at its end, one whose middle machine's
// texts changed, a shorter one, texts of the same bytes in other records,
// several kinds of row in turn.
#include "cm/place/KeptWalks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using HashedText = SchedulingReasons::HashedText;

// The records' texts: machine i refused with its own text, the even ones
// also with a text they share; then machine 5 changed, and machine 5's
// texts again in records of their own.
std::vector<std::vector<HashedText>> records() {
    std::vector<std::vector<HashedText>> out;
    for (int i = 0; i < 30; i++) {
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

std::vector<std::string> words(const std::vector<SharedText> &texts) {
    std::vector<std::string> out;
    for (const SharedText &t : texts) out.emplace_back(t.c_str(), static_cast<size_t>(t.length()));
    return out;
}

TEST(KeptWalksTest, RowsOfPassedOverReasonsJoinAsAllTheirTexts) {
    const std::vector<std::vector<HashedText>> kept = records();
    struct Case {
        const char *what;
        std::vector<std::vector<int>> rows;  // in turn, within one pass
    };
    const std::vector<Case> cases = {
        {"the row again", {span(0, 20), span(0, 20)}},
        {"grown at its end", {span(0, 10), span(0, 20), span(0, 25)}},
        {"a machine in it changed", {span(0, 20), plus(plus(span(0, 5), {30}), span(6, 20))}},
        {"shorter", {span(0, 20), span(0, 9)}},
        {"its bytes in other records", {span(0, 20), plus(plus(span(0, 5), {31}), span(6, 25))}},
        {"two kinds in turn",
         {span(0, 20), span(20, 30), span(0, 25), plus(span(20, 30), span(0, 4))}},
        {"more kinds than kept",
         {span(0, 3), span(3, 6), span(6, 9), span(9, 12), span(12, 15), span(15, 18), span(0, 6)}},
    };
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
            const auto made = KeptWalks::passedRun(row);
            const auto whole = SchedulingReasons::join(all);
            ASSERT_EQ(made->added.size(), whole->added.size());
            for (size_t i = 0; i < made->added.size(); i++) {
                EXPECT_EQ(std::string(made->added[i].text.c_str()), whole->added[i].text.c_str());
                EXPECT_EQ(made->added[i].hash, whole->added[i].hash);
            }
            EXPECT_EQ(words(made->texts), words(whole->texts));
            EXPECT_EQ(made->hashes, whole->hashes);
            EXPECT_EQ(std::string(made->report.c_str(), made->report.length()),
                      std::string(whole->report.c_str(), whole->report.length()));
            EXPECT_EQ(made->whole, whole->whole);
            // The same row again is given the run made of it, not a copy.
            if (r > 0 && c.rows[r] == c.rows[r - 1]) {
                EXPECT_EQ(made, before);
            }
            before = made;
        }
    }
    KeptWalks::forget();
}

}  // namespace
