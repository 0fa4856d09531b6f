// A joined run's parts read as one, to compare it with the run join makes
// of all its texts at once.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/sched/SchedulingReasons.h"

// Copies a chain of parts linked through before into flat vectors and one report string, so that
// two runs split differently compare equal when their contents, order and whole flags agree.
struct JoinedRunWhole {
    std::vector<std::string> added, texts;
    std::vector<size_t> added_hashes, hashes;
    std::string report;
    bool whole = true;

    explicit JoinedRunWhole(const SchedulingReasons::Joined &run) : whole(run.whole) {
        std::vector<const SchedulingReasons::Joined *> parts;
        // The links lead from the last part back, so each goes in front: c, b, a is read as a, b,
        // c.
        for (const SchedulingReasons::Joined *p = &run; p != nullptr; p = p->before.get())
            parts.insert(parts.begin(), p);
        for (const SchedulingReasons::Joined *p : parts) {
            for (const SchedulingReasons::HashedText &t : p->added) {
                added.emplace_back(t.text.c_str(), static_cast<size_t>(t.text.length()));
                added_hashes.push_back(t.hash);
            }
            for (const SharedText &t : p->texts)
                texts.emplace_back(t.c_str(), static_cast<size_t>(t.length()));
            hashes.insert(hashes.end(), p->hashes.begin(), p->hashes.end());
            report.append(p->report->c_str(), static_cast<size_t>(p->report->length()));
        }
        // The given part's totals span the entire chain; a mismatch fails the test without
        // stopping it.
        EXPECT_EQ(added.size(), run.all_added);
        EXPECT_EQ(texts.size(), run.all_texts);
    }
    // Memberwise, so the hashes must match as well as the texts.
    bool operator==(const JoinedRunWhole &o) const = default;
};
