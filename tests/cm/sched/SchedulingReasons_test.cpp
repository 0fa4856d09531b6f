// The process-wide reasons why steps were not placed: no duplicates, a
// report that drains, and a marked listing without line breaks.
#include "cm/sched/SchedulingReasons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cm/sched/ReasonCapture.h"
#include "tests/cm/sched/JoinedRunWhole.h"

namespace {

class SchedulingReasonsTest : public ::testing::Test {
protected:
    // Each test starts as the process does: two empty texts.
    void SetUp() override {
        string drained;
        SchedulingReasons::getReport(drained);
        SchedulingReasons::reasons_lock.lock();
        SchedulingReasons::reasons.assign(2, string());
        SchedulingReasons::reasons_lock.unlock();
    }
    static std::string all() {
        string out;
        SchedulingReasons::getAllReason(out);
        return out.c_str();
    }
    static std::string report() {
        string out;
        SchedulingReasons::getReport(out);
        return out.c_str();
    }
    // The report appended to held is expected, every byte, and leaves none.
    static void expectReport(const std::string &held, const std::string &expected) {
        string out(held.c_str());
        SchedulingReasons::getReport(out);
        EXPECT_EQ(std::string(out.c_str(), out.length()), expected);
        EXPECT_EQ(report(), "");
    }
};

TEST_F(SchedulingReasonsTest, StartUpTextsShowAsEmptyMarkersUntilTheFirstReport) {
    EXPECT_EQ(all(), ">:>:");
    SchedulingReasons::addReason("");
    EXPECT_EQ(all(), ">:>:");
    EXPECT_EQ(report(), "");
    EXPECT_EQ(all(), "");
    EXPECT_EQ(report(), "");
}

TEST_F(SchedulingReasonsTest, EqualTextsAreKeptOnceInInsertionOrder) {
    report();
    for (const char *r : {"no class slot.", "not enough memory.", "no class slot."})
        SchedulingReasons::addReason(r);
    EXPECT_EQ(all(), ">:no class slot.>:not enough memory.");
    // The listing keeps them; the report drains them.
    EXPECT_EQ(report(), "no class slot.not enough memory.");
    EXPECT_EQ(all(), "");
    SchedulingReasons::addReason("no class slot.");
    EXPECT_EQ(report(), "no class slot.");
}

// The placement driver empties the texts directly, a decision through
// clear; what was held before, a joined start too, is new again, and kept
// once.
TEST_F(SchedulingReasonsTest, TextsEmptiedDirectlyAreAddedAgain) {
    struct Case {
        const char *name;
        bool joined_start;
        bool direct;
    };
    const Case cases[] = {
        {"directly", false, true},
        {"by clear", false, false},
        {"by clear, after a joined start", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        report();
        if (c.joined_start)
            SchedulingReasons::addJoined(
                SchedulingReasons::join(SchedulingReasons::hashed({"a.", "d."})));
        for (const char *r : {"a.", "b.", "c."}) SchedulingReasons::addReason(r);
        if (c.direct) {
            SchedulingReasons::reasons_lock.lock();
            SchedulingReasons::reasons.clear();
            SchedulingReasons::reasons_lock.unlock();
        } else {
            SchedulingReasons::clear();
        }
        EXPECT_TRUE(SchedulingReasons::empty());
        for (const char *r : {"c.", "a.", "c.", "b."}) SchedulingReasons::addReason(r);
        EXPECT_EQ(report(), "c.a.b.");
    }
}

// The report follows what the caller held, in the order added, whatever
// the sizes; a report after a longer one holds nothing of it; the text
// ends at its first NUL.
TEST_F(SchedulingReasonsTest, ReportAppendsToTheHeldTextAtAnySize) {
    report();
    std::string many;
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; i++) {
        lines.push_back("Machine m" + std::to_string(i) + " has no free initiator.\n");
        many += lines.back();
    }
    const std::string held_long(5000, 'h');
    struct Case {
        std::string held;
        std::vector<std::string> added;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", {"a.", "b."}, "a.b."},
        {"Not now.\n", lines, "Not now.\n" + many},
        {"held ", {"short."}, "held short."},
        {held_long, {"x."}, held_long + "x."},
        {"", {}, ""},
        {"kept", {}, "kept"},
        {"", {"before", std::string("cut\0off", 7), "after"}, "beforecut"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.substr(0, 40));
        for (const std::string &a : c.added)
            SchedulingReasons::addReason(string(a.c_str(), static_cast<int>(a.size())));
        expectReport(c.held, c.expected);
    }
}

// Texts kept to be added again (shared, not copied) and texts added anew
// are one set: each kept once, in the order first added, whichever way.
TEST_F(SchedulingReasonsTest, KeptTextsAddedAgainJoinTheTextsAddedAnew) {
    report();
    const std::vector<SchedulingReasons::HashedText> kept =
        SchedulingReasons::hashed({"a long first reason of the kept ones.\n", "b.\n",
                                   "a long third reason of the kept ones.\n"});
    struct Case {
        std::vector<std::string> before, after;  // added anew around the kept ones
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, {}, kept[0].text.c_str() + std::string("b.\n") + kept[2].text.c_str()},
        {{"b.\n"}, {}, "b.\n" + std::string(kept[0].text.c_str()) + kept[2].text.c_str()},
        {{"z.\n"},
         {"a long third reason of the kept ones.\n", "y.\n"},
         "z.\n" + std::string(kept[0].text.c_str()) + "b.\n" + kept[2].text.c_str() + "y.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        for (const std::string &t : c.before) SchedulingReasons::addReason(string(t.c_str()));
        SchedulingReasons::addReasons(kept);
        SchedulingReasons::addReason(kept[1]);
        for (const std::string &t : c.after) SchedulingReasons::addReason(string(t.c_str()));
        EXPECT_EQ(report(), c.expected);
    }
    // A report leaves the kept texts as they were.
    EXPECT_STREQ(kept[0].text.c_str(), "a long first reason of the kept ones.\n");
    EXPECT_EQ(kept[1].text.length(), 3);
    EXPECT_EQ(SchedulingReasons::HashedText{}.text.length(), 0);
}

// A run joined once adds what adding its texts one by one would: as the
// start of an empty list, onto texts held before it (the list it makes
// then made again only onto the same texts), before texts added after it,
// from the start-up texts, and emptied directly like any other.
TEST_F(SchedulingReasonsTest, JoinedRunsAddWhatTheirTextsWould) {
    report();
    using Joined = std::shared_ptr<const SchedulingReasons::Joined>;
    const Joined r1 = SchedulingReasons::join(SchedulingReasons::hashed({"a.", "b.", "a.", "c."}));
    const Joined r2 = SchedulingReasons::join(SchedulingReasons::hashed({"c.", "d."}));
    const Joined cut = SchedulingReasons::join(
        SchedulingReasons::hashed({string("x"), string("cut\0off", 7), string("y")}));
    // An add: a run, or a text added anew (run null), or the list emptied
    // directly.
    struct Add {
        Joined run;
        std::string text = {};
        bool emptied = false;
    };
    const Add empty_it{nullptr, "", true};
    struct Case {
        const char *what;
        bool start_up;  // the two empty texts of the start held first
        std::vector<Add> adds;
        std::string held, listing, expected;
    };
    const std::vector<Case> cases = {
        {"alone", false, {{r1}}, "", ">:a.>:b.>:c.", "a.b.c."},
        {"after the held text", false, {{r1}}, "held ", ">:a.>:b.>:c.", "held a.b.c."},
        {"onto a text", false, {{nullptr, "b."}, {r1}}, "", ">:b.>:a.>:c.", "b.a.c."},
        {"before texts",
         false,
         {{r1}, {nullptr, "a."}, {nullptr, "e."}},
         "",
         ">:a.>:b.>:c.>:e.",
         "a.b.c.e."},
        {"onto a run and a text",
         false,
         {{r1}, {nullptr, "e."}, {r2}},
         "",
         ">:a.>:b.>:c.>:e.>:d.",
         "a.b.c.e.d."},
        {"onto the same again",
         false,
         {{r1}, {nullptr, "e."}, {r2}},
         "",
         ">:a.>:b.>:c.>:e.>:d.",
         "a.b.c.e.d."},
        {"onto another text",
         false,
         {{r1}, {nullptr, "f."}, {r2}},
         "",
         ">:a.>:b.>:c.>:f.>:d.",
         "a.b.c.f.d."},
        {"onto another run", false, {{r2}, {nullptr, "e."}, {r2}}, "", ">:c.>:d.>:e.", "c.d.e."},
        {"onto itself", false, {{r1}, {r1}}, "", ">:a.>:b.>:c.", "a.b.c."},
        {"onto the start-up texts", true, {{r1}}, "", ">:>:>:a.>:b.>:c.", "a.b.c."},
        {"emptied directly", false, {{r1}, empty_it, {nullptr, "b."}}, "", ">:b.", "b."},
        {"a NUL in it", false, {{cut}}, "held ", ">:x>:cut>:y", "held xcut"},
        {"a NUL after it",
         false,
         {{r1}, {nullptr, std::string("e\0f", 3)}, {nullptr, "g."}},
         "",
         ">:a.>:b.>:c.>:e>:g.",
         "a.b.c.e"},

        {"after a few texts not its own",
         false,
         {{nullptr, "e."}, {nullptr, "f."}, {r1}},
         "held ",
         ">:e.>:f.>:a.>:b.>:c.",
         "held e.f.a.b.c."},
        {"after a few texts, then texts and a run",
         false,
         {{nullptr, "e."}, {r1}, {nullptr, "a."}, {nullptr, "e."}, {nullptr, "g."}, {r2}},
         "",
         ">:e.>:a.>:b.>:c.>:g.>:d.",
         "e.a.b.c.g.d."},
        {"after a few texts, then itself and another run",
         false,
         {{nullptr, "e."}, {r1}, {r1}, {r2}},
         "",
         ">:e.>:a.>:b.>:c.>:d.",
         "e.a.b.c.d."},
        {"after more texts than stay before it",
         false,
         {{nullptr, "t0."},
          {nullptr, "t1."},
          {nullptr, "t2."},
          {nullptr, "t3."},
          {nullptr, "t4."},
          {nullptr, "t5."},
          {nullptr, "t6."},
          {nullptr, "t7."},
          {nullptr, "t8."},
          {r1}},
         "",
         ">:t0.>:t1.>:t2.>:t3.>:t4.>:t5.>:t6.>:t7.>:t8.>:a.>:b.>:c.",
         "t0.t1.t2.t3.t4.t5.t6.t7.t8.a.b.c."},
        {"after a NUL in a text",
         false,
         {{nullptr, std::string("e\0f", 3)}, {r1}},
         "",
         ">:e>:a.>:b.>:c.",
         "e"},
        {"after a few texts, emptied",
         false,
         {{nullptr, "e."}, {r1}, empty_it, {nullptr, "b."}},
         "",
         ">:b.",
         "b."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.start_up) {
            SchedulingReasons::reasons_lock.lock();
            SchedulingReasons::reasons.assign(2, string());
            SchedulingReasons::reasons_lock.unlock();
        }
        for (const Add &a : c.adds) {
            if (a.run != nullptr) {
                SchedulingReasons::addJoined(a.run);
            } else if (!a.emptied) {
                SchedulingReasons::addReason(
                    string(a.text.c_str(), static_cast<int>(a.text.size())));
            } else {
                SchedulingReasons::reasons_lock.lock();
                SchedulingReasons::reasons.clear();
                SchedulingReasons::reasons_lock.unlock();
            }
        }
        EXPECT_EQ(all(), c.listing);
        expectReport(c.held, c.expected);
    }
}

// Random lists of texts, runs and emptyings give the listing and report of
// every text added one by one: runs after a few texts, onto runs, onto
// themselves and onto what they made before.
TEST_F(SchedulingReasonsTest, RandomAddsOfTextsAndRunsAddWhatTheirTextsWould) {
    report();
    std::mt19937 rng(46);
    const std::vector<std::string> words = {"a.", "b.", "c.", "d.", "e.", "f.",
                                            "g.", "h.", "i.", "j.", "k.", "l."};
    std::vector<std::vector<std::string>> run_texts;
    std::vector<std::shared_ptr<const SchedulingReasons::Joined>> runs;
    for (int r = 0; r < 5; r++) {
        std::vector<std::string> texts;
        for (unsigned n = rng() % 12; n > 0; n--) texts.push_back(words[rng() % words.size()]);
        std::vector<string> given;
        for (const std::string &t : texts) given.emplace_back(t.c_str());
        run_texts.push_back(texts);
        runs.push_back(SchedulingReasons::join(SchedulingReasons::hashed(given)));
    }
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> expected;
        auto add = [&](const std::string &t) {
            if (std::find(expected.begin(), expected.end(), t) == expected.end())
                expected.push_back(t);
        };
        for (unsigned ops = 1 + rng() % 10; ops > 0; ops--) {
            const unsigned what = rng() % 10;
            if (what < 4) {
                const std::string &t = words[rng() % words.size()];
                SchedulingReasons::addReason(string(t.c_str()));
                add(t);
            } else if (what < 9) {
                const size_t r = rng() % runs.size();
                SchedulingReasons::addJoined(runs[r]);
                for (const std::string &t : run_texts[r]) add(t);
            } else {
                SchedulingReasons::reasons_lock.lock();
                SchedulingReasons::reasons.clear();
                SchedulingReasons::reasons_lock.unlock();
                expected.clear();
            }
        }
        std::string listing, joined;
        for (const std::string &t : expected) {
            listing += ">:" + t;
            joined += t;
        }
        EXPECT_EQ(all(), listing);
        expectReport("", joined);
    }
}

// A report handed over in parts reads, part after part, as the report
// would, every byte, and leaves no text; a joined start's reports are its
// parts, shared, not copied, while no NUL cuts the report.
TEST_F(SchedulingReasonsTest, ReportsInPartsReadAsTheReportWould) {
    using Run = std::shared_ptr<const SchedulingReasons::Joined>;
    auto run = [](std::vector<string> texts) {
        return SchedulingReasons::join(SchedulingReasons::hashed(std::move(texts)));
    };
    struct Case {
        const char *what;
        std::string held;
        std::vector<std::string> before;  // added one by one before the run
        Run start;                        // added as a run, null for none
        std::vector<std::string> after;   // added one by one after it
        std::string expected;
        bool shared;  // the run's reports are parts as they are
    };
    const Run two_parts = SchedulingReasons::joinAfter(run({"r1.", "r2.", "r3."}),
                                                       SchedulingReasons::hashed({"r4."}));
    const std::vector<Case> cases = {
        {"a run alone", "Not now.\n", {}, run({"r1.", "r2.", "r1."}), {}, "Not now.\nr1.r2.", true},
        {"nothing held", "", {}, run({"r1."}), {"s."}, "r1.s.", true},
        {"texts around the run",
         "N.",
         {"v."},
         run({"r1.", "r2."}),
         {"r1.", "s."},
         "N.v.r1.r2.s.",
         true},
        {"a run in parts", "N.", {}, two_parts, {"s."}, "N.r1.r2.r3.r4.s.", true},
        {"no run", "N.", {}, nullptr, {"a.", "b.", "a."}, "N.a.b.", false},
        {"nothing at all", "", {}, nullptr, {}, "", false},
        {"a NUL in the run",
         "N.",
         {},
         run({"x", string("cut\0off", 7), "y"}),
         {"s."},
         "N.xcut",
         false},
        {"a NUL after the run",
         "N.",
         {},
         run({"r1."}),
         {std::string("e\0f", 3), "g."},
         "N.r1.e",
         false},
        {"a NUL held", std::string("H\0h", 3), {}, run({"r1."}), {}, "H", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        report();
        SchedulingReasons::reasons_lock.lock();
        SchedulingReasons::reasons.clear();
        SchedulingReasons::reasons_lock.unlock();
        for (const std::string &t : c.before)
            SchedulingReasons::addReason(string(t.c_str(), static_cast<int>(t.size())));
        if (c.start != nullptr) SchedulingReasons::addJoined(c.start);
        for (const std::string &t : c.after)
            SchedulingReasons::addReason(string(t.c_str(), static_cast<int>(t.size())));
        const auto parts =
            SchedulingReasons::takeReport(string(c.held.c_str(), static_cast<int>(c.held.size())));
        std::string read;
        for (const auto &p : parts) {
            EXPECT_FALSE(p->empty());
            read.append(p->c_str(), static_cast<size_t>(p->length()));
        }
        EXPECT_EQ(read, c.expected);
        EXPECT_TRUE(SchedulingReasons::empty());
        if (c.shared) {
            std::vector<const string *> reports;
            for (const SchedulingReasons::Joined *p = c.start.get(); p != nullptr;
                 p = p->before.get())
                reports.insert(reports.begin(), p->report.get());
            for (const string *r : reports)
                EXPECT_NE(std::find_if(parts.begin(), parts.end(),
                                       [&](const auto &p) { return p.get() == r; }),
                          parts.end());
        }
    }
}

// A run made from another run and more texts is the run joined of all of
// them: the texts as given, each kept once with its hash, the report and
// whether it holds a NUL; held texts found again, also where the table of
// positions had to grow.
TEST_F(SchedulingReasonsTest, RunsJoinedAfterARunAreTheRunJoinedOfAll) {
    report();
    auto texts = [](int from, int to) {
        std::vector<string> out;
        for (int i = from; i < to; i++) out.emplace_back(("t" + std::to_string(i) + ".").c_str());
        return out;
    };
    auto plus = [](std::vector<string> a, const std::vector<string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char *what;
        std::vector<string> run;
        std::vector<std::vector<string>> more;  // joined after it in turn
    };
    // Runs made longer in turn are held in parts: a long run and a few
    // short ones after it, some made one.
    const std::vector<std::vector<string>> steps = {
        texts(40, 43),        plus(texts(38, 41), texts(43, 47)),
        texts(47, 48),        {"t0.", "t48."},
        {string("n\0ul", 4)}, texts(49, 50),
        texts(0, 60)};
    const std::vector<Case> cases = {
        {"nothing more", {"a.", "b.", "a."}, {{}}},
        {"onto nothing", {}, {{"a.", "b."}}},
        {"new and held texts", {"a.", "b.", "a."}, {{"c.", "b.", "c.", "a.", "d."}}},
        {"the positions' table grown", texts(0, 7), {plus(texts(5, 30), texts(0, 3))}},
        {"a NUL in the run", {"x", string("cut\0off", 7)}, {{"y", "x"}}},
        {"a NUL after it", {"a."}, {{string("e\0f", 3), "g."}}},
        {"in turn", texts(0, 40), steps},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto made = SchedulingReasons::join(SchedulingReasons::hashed(c.run));
        std::vector<string> given = c.run;
        for (const std::vector<string> &more : c.more) {
            SCOPED_TRACE(given.size());
            made = SchedulingReasons::joinAfter(made, SchedulingReasons::hashed(more));
            given = plus(given, more);
            const auto whole = SchedulingReasons::join(SchedulingReasons::hashed(given));
            const JoinedRunWhole read(*made);
            EXPECT_TRUE(read == JoinedRunWhole(*whole));
            // The start of an empty list, each of its texts is found there;
            // after a text, the same.
            for (const char *first : {"", "t45."}) {
                if (*first != '\0') SchedulingReasons::addReason(string(first));
                SchedulingReasons::addJoined(made);
                for (const string &t : given) SchedulingReasons::addReason(t);
                SchedulingReasons::addReason(string("v."));
                std::string expected = first;
                for (const std::string &t : read.texts)
                    if (t != first) expected += t;
                expected += "v.";
                expected = expected.substr(0, std::strlen(expected.c_str()));
                expectReport("", expected);
            }
        }
    }
}

// Runs added onto lists that differ every time (a visit's reason naming the
// step between them) add what their texts would, every time.
TEST_F(SchedulingReasonsTest, JoinedRunsOntoListsChangingEveryTimeAddWhatTheirTextsWould) {
    report();
    const auto first = SchedulingReasons::join(SchedulingReasons::hashed({"a.", "b."}));
    const auto then =
        SchedulingReasons::join(SchedulingReasons::hashed({"b.", "c.", "c.", "d.", "a."}));
    for (int step = 0; step < 12; step++) {
        SCOPED_TRACE(step);
        const std::string visit = "s" + std::to_string(step) + ".";
        SchedulingReasons::addJoined(first);
        SchedulingReasons::addReason(string(visit.c_str()));
        if (step % 3 == 0) SchedulingReasons::addReason(string("c."));
        SchedulingReasons::addJoined(then);
        if (step % 4 == 0) SchedulingReasons::addReason(string("e."));
        // "c." added with the visit or by the run: in the same place.
        EXPECT_EQ(all(), ">:a.>:b.>:" + visit + ">:c.>:d." + (step % 4 == 0 ? ">:e." : ""));
        expectReport("", "a.b." + visit + "c.d." + (step % 4 == 0 ? "e." : ""));
    }
}

// A run and the texts after it added one by one, and a run of a few texts
// added onto a list many times its size, hold, list and report what the
// run made of them all would, and what the texts added one by one would:
// onto an empty list, a few texts, and a joined start with texts after it.
TEST_F(SchedulingReasonsTest, RunsWithTextsAfterThemAndSmallRunsAddWhatTheirTextsWould) {
    report();
    auto texts = [](const char *prefix, int from, int to) {
        std::vector<string> out;
        for (int i = from; i < to; i++)
            out.emplace_back((prefix + std::to_string(i) + ".").c_str());
        return out;
    };
    auto plus = [](std::vector<string> a, const std::vector<string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto start = SchedulingReasons::join(SchedulingReasons::hashed(texts("s", 0, 60)));
    struct Case {
        const char *what;
        std::vector<string> before;  // added one by one first
        bool start_first = false;    // the 60-text start added before them
        std::vector<string> run, after;
    };
    const std::vector<Case> cases = {
        {"onto nothing", {}, false, texts("r", 0, 40), plus(texts("a", 0, 5), texts("r", 3, 6))},
        {"onto a few texts", {"v.", "w."}, false, texts("r", 0, 40), texts("a", 0, 3)},
        {"onto a few of the run's", {"r7."}, false, texts("r", 0, 40), {"r7.", "a0."}},
        {"a small run onto a joined start", {"v."}, true, {"x.", "s4.", "y."}, {"x.", "z."}},
        {"a small run onto many texts", texts("v", 0, 70), false, {"v3.", "x."}, {"y."}},
        {"a small run all held", {"v."}, true, {"s1.", "v."}, {}},
        {"a NUL after a small run", {"v."}, true, {"x."}, {string("e\0f", 3), "g."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = SchedulingReasons::join(SchedulingReasons::hashed(c.run));
        const auto made = SchedulingReasons::joinAfter(run, SchedulingReasons::hashed(c.after));
        std::vector<std::string> listings, reports;
        for (int way = 0; way < 3; way++) {
            if (c.start_first) SchedulingReasons::addJoined(start);
            for (const string &t : c.before) SchedulingReasons::addReason(t);
            if (way == 0) {
                SchedulingReasons::addJoined(run);
                SchedulingReasons::addReasons(SchedulingReasons::hashed(c.after));
            } else if (way == 1) {
                SchedulingReasons::addJoined(made);
            } else {
                for (const string &t : plus(c.run, c.after)) SchedulingReasons::addReason(t);
            }
            listings.push_back(all());
            reports.push_back(report());
        }
        EXPECT_EQ(listings[0], listings[2]);
        EXPECT_EQ(listings[1], listings[2]);
        EXPECT_EQ(reports[0], reports[2]);
        EXPECT_EQ(reports[1], reports[2]);
        EXPECT_NE(reports[2], "");
    }
}

// Long runs added between texts that differ every time, as a kept walk
// adds its runs around its visits' reasons (each naming the step): the
// listing, each text by position, the report and the report in parts are
// what the texts added one by one would make, whether a run holds texts
// held before it (another run's, a visit's, its own again) or none, and
// texts added after a run are kept once.
TEST_F(SchedulingReasonsTest, LongRunsBetweenTextsAddWhatTheirTextsWould) {
    report();
    std::mt19937 rng(51);
    auto lines = [](int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i < to; i++) out.push_back("m" + std::to_string(i) + ".\n");
        return out;
    };
    // Apart from each other, then sharing lines with those, then in parts
    // made longer, then one with a NUL.
    std::vector<std::vector<std::string>> run_texts = {
        lines(0, 30), lines(30, 50), lines(50, 90), lines(90, 107), lines(25, 45), lines(88, 120)};
    std::vector<std::shared_ptr<const SchedulingReasons::Joined>> runs;
    auto given = [](const std::vector<std::string> &texts) {
        std::vector<string> out;
        for (const std::string &t : texts) out.emplace_back(t.c_str(), static_cast<int>(t.size()));
        return out;
    };
    for (const auto &texts : run_texts)
        runs.push_back(SchedulingReasons::join(SchedulingReasons::hashed(given(texts))));
    runs.push_back(
        SchedulingReasons::joinAfter(runs[1], SchedulingReasons::hashed(given(lines(120, 140)))));
    run_texts.push_back(lines(30, 50));
    for (const std::string &t : lines(120, 140)) run_texts.back().push_back(t);
    std::vector<std::string> cut = lines(140, 170);
    cut[20] = std::string("m160\0.\n", 7);
    runs.push_back(SchedulingReasons::join(SchedulingReasons::hashed(given(cut))));
    run_texts.push_back(cut);
    for (int step = 0; step < 400; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<std::string> expected;
        auto add = [&](const std::string &t) {
            if (std::find(expected.begin(), expected.end(), t) == expected.end())
                expected.push_back(t);
        };
        const bool with_nul = step % 10 == 9;
        for (unsigned ops = 2 + rng() % 14; ops > 0; ops--) {
            const unsigned what = rng() % 8;
            if (what < 5) {
                const size_t r = rng() % (with_nul ? runs.size() : runs.size() - 1);
                SchedulingReasons::addJoined(runs[r]);
                for (const std::string &t : run_texts[r]) add(t);
                continue;
            }
            // A visit's reason naming the step, or a line a run holds.
            const std::string t =
                what < 7 ? "v" + std::to_string(step) + "." + std::to_string(ops) + ".\n"
                         : "m" + std::to_string(rng() % 140) + ".\n";
            SchedulingReasons::addReason(string(t.c_str()));
            add(t);
        }
        std::string listing, joined;
        for (const std::string &t : expected) {
            listing += ">:" + t.substr(0, std::strlen(t.c_str()));
            joined += t;
        }
        listing.erase(std::remove(listing.begin(), listing.end(), '\n'), listing.end());
        EXPECT_EQ(all(), listing);
        SchedulingReasons::reasons_lock.lock();
        const size_t held = SchedulingReasons::reasons.size();
        std::vector<std::string> by_position;
        for (size_t i = 0; i < held; i++)
            by_position.emplace_back(SchedulingReasons::reasons[i].c_str(),
                                     static_cast<size_t>(SchedulingReasons::reasons[i].length()));
        SchedulingReasons::reasons_lock.unlock();
        EXPECT_EQ(by_position, expected);
        const std::string read_as = "N." + joined.substr(0, std::strlen(joined.c_str()));
        if (step % 2 == 0) {
            expectReport("N.", read_as);
            continue;
        }
        std::string read;
        for (const auto &part : SchedulingReasons::takeReport(string("N.")))
            read.append(part->c_str(), static_cast<size_t>(part->length()));
        EXPECT_EQ(read, read_as);
        EXPECT_TRUE(SchedulingReasons::empty());
    }
}

// Runs apart from each other and from the texts between them are handed
// over as their own reports, shared; a run sharing a text with those
// before it is not.
TEST_F(SchedulingReasonsTest, LongRunsApartAreReportedAsTheirOwnParts) {
    report();
    auto run = [](const char *prefix, int from, int to) {
        std::vector<string> texts;
        for (int i = from; i < to; i++)
            texts.emplace_back((prefix + std::to_string(i) + ".").c_str());
        return SchedulingReasons::join(SchedulingReasons::hashed(std::move(texts)));
    };
    const auto a = run("a", 0, 20), b = run("b", 0, 20), c = run("c", 0, 20),
               b_again = run("b", 10, 30);
    auto shared = [](const std::vector<std::shared_ptr<const string>> &parts,
                     const SchedulingReasons::Joined &r) {
        return std::any_of(parts.begin(), parts.end(),
                           [&](const auto &p) { return p.get() == r.report.get(); });
    };
    auto own = [](const SchedulingReasons::Joined &r) {
        return std::string(r.report->c_str(), static_cast<size_t>(r.report->length()));
    };
    auto text = [](const std::vector<std::shared_ptr<const string>> &parts) {
        std::string read;
        for (const auto &p : parts) read.append(p->c_str(), static_cast<size_t>(p->length()));
        return read;
    };
    SchedulingReasons::addJoined(a);
    SchedulingReasons::addReason(string("v1."));
    SchedulingReasons::addJoined(b);
    SchedulingReasons::addReason(string("v2."));
    SchedulingReasons::addJoined(c);
    SchedulingReasons::addReason(string("b3."));
    const auto parts = SchedulingReasons::takeReport(string("N."));
    EXPECT_EQ(text(parts), "N." + own(*a) + "v1." + own(*b) + "v2." + own(*c));
    EXPECT_TRUE(shared(parts, *a) && shared(parts, *b) && shared(parts, *c));
    SchedulingReasons::addJoined(a);
    SchedulingReasons::addReason(string("v1."));
    SchedulingReasons::addJoined(b);
    SchedulingReasons::addJoined(b_again);
    const auto again = SchedulingReasons::takeReport(string());
    std::string more;
    for (int i = 20; i < 30; i++) more += "b" + std::to_string(i) + ".";
    EXPECT_EQ(text(again), own(*a) + "v1." + own(*b) + more);
    EXPECT_FALSE(shared(again, *b_again));
}

// A run's texts are seen as added, each as given, as the texts added one by
// one are; the list holds each once, by position.
TEST_F(SchedulingReasonsTest, JoinedRunsAreCapturedAsGivenAndHeldOnce) {
    report();
    const auto run = SchedulingReasons::join(SchedulingReasons::hashed({"a.", "b.", "a."}));
    std::vector<string> captured;
    reason_capture::into(&captured);
    SchedulingReasons::addJoined(run);
    reason_capture::into(nullptr);
    std::vector<std::string> seen;
    for (const string &t : captured) seen.emplace_back(t.c_str());
    EXPECT_EQ(seen, (std::vector<std::string>{"a.", "b.", "a."}));
    SchedulingReasons::reasons_lock.lock();
    const size_t held = SchedulingReasons::reasons.size();
    const std::string second = held > 1 ? SchedulingReasons::reasons[1].c_str() : "";
    SchedulingReasons::reasons_lock.unlock();
    EXPECT_EQ(held, 2u);
    EXPECT_EQ(second, "b.");
    EXPECT_EQ(report(), "a.b.");
}

// A text given by its bytes is those bytes and no more of its buffer:
// captured, held and reported as the same text given as a string, and the
// two kept once.
TEST_F(SchedulingReasonsTest, TextsGivenByTheirBytesAreTheirStrings) {
    const std::string overlap =
        "RES(schedule_by_serverpath): Step 10.4.0.1.7.0 cannot run on machine m12 because it "
        "would overlap with a reservation.\n";
    struct Case {
        const char *name;
        std::string buffer;
        size_t length;
    };
    const Case cases[] = {
        {"a short text", "no slot.", 8},
        {"the start of its buffer", "no slot.and more", 8},
        {"longer than a string holds in place", overlap, overlap.size()},
        {"none of its buffer", "no slot.", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        report();
        std::vector<string> captured;
        reason_capture::into(&captured);
        SchedulingReasons::addReason(c.buffer.data(), static_cast<int>(c.length));
        SchedulingReasons::addReason(string(c.buffer.data(), static_cast<int>(c.length)));
        reason_capture::into(nullptr);
        const std::string text = c.buffer.substr(0, c.length);
        ASSERT_EQ(captured.size(), 2u);
        for (const string &t : captured) EXPECT_EQ(std::string(t.c_str(), t.length()), text);
        EXPECT_EQ(report(), text);
    }
}

TEST_F(SchedulingReasonsTest, ListingRemovesEveryLineBreakOfTheOutput) {
    report();
    SchedulingReasons::addReason("first\n");
    SchedulingReasons::addReason("second");
    string out("held\nbefore\n");
    SchedulingReasons::getAllReason(out);
    EXPECT_STREQ(out.c_str(), "heldbefore>:first>:second");
    // The report keeps the texts as they were added.
    EXPECT_EQ(report(), "first\nsecond");
}

TEST_F(SchedulingReasonsTest, ConcurrentAddsKeepOneCopyOfEachText) {
    report();
    std::vector<std::thread> adders;
    for (int t = 0; t < 4; t++)
        adders.emplace_back([] {
            for (int i = 0; i < 200; i++)
                SchedulingReasons::addReason(string(("reason " + std::to_string(i % 20)).c_str()));
        });
    for (std::thread &a : adders) a.join();
    SchedulingReasons::reasons_lock.lock();
    size_t n = SchedulingReasons::reasons.size();
    SchedulingReasons::reasons_lock.unlock();
    EXPECT_EQ(n, 20u);
}

// A kept text is added as its holder's bytes, not a copy; it stays the
// reasons' after its holder drops it, and a plain text equal to it is not
// added again.
TEST_F(SchedulingReasonsTest, KeptTextsAreSharedWithTheirHolder) {
    report();
    std::vector<SchedulingReasons::HashedText> kept =
        SchedulingReasons::hashed({string("midplane busy."), string("cable down.")});
    const char *bytes = kept[1].text.c_str();
    SchedulingReasons::addReason(kept[1]);
    SchedulingReasons::addReasons(kept);
    SchedulingReasons::addReason(string("midplane busy."));
    SchedulingReasons::reasons_lock.lock();
    const size_t held = SchedulingReasons::reasons.size();
    const char *first = held > 0 ? SchedulingReasons::reasons[0].c_str() : nullptr;
    SchedulingReasons::reasons_lock.unlock();
    ASSERT_EQ(held, 2u);
    EXPECT_EQ(first, bytes);
    kept.clear();
    EXPECT_EQ(report(), "cable down.midplane busy.");
}

// Whether runs may be added apart: no text in two of them, none beginning
// with the texts' start; a missing or empty run holds nothing.
TEST_F(SchedulingReasonsTest, RunsAreApartUnlessTheyShareATextOrOneBeginsWithTheStart) {
    using Run = std::shared_ptr<const SchedulingReasons::Joined>;
    const auto run = [](std::vector<string> texts) {
        return SchedulingReasons::join(SchedulingReasons::hashed(std::move(texts)));
    };
    const Run a = run({"a1.", "a2."}), b = run({"b1.", "b2.", "b1."}), empty = run({});
    const Run a_then_c = SchedulingReasons::joinAfter(a, SchedulingReasons::hashed({"c1."}));
    struct Case {
        const char *name;
        std::vector<Run> runs;
        const char *start;
        bool apart;
    };
    const Case cases[] = {
        {"apart, one holding a text twice", {a, nullptr, b, empty}, "v.", true},
        {"none", {nullptr, empty}, "v.", true},
        {"one run twice", {a, b, a}, "v.", false},
        {"sharing a text", {b, run({"x.", "b2."})}, "v.", false},
        {"sharing a text of an earlier part", {a_then_c, run({"a2."})}, "v.", false},
        {"apart through parts", {a_then_c, b}, "v.", true},
        {"a text beginning with the start", {a, run({"x.", "v.1"})}, "v.", false},
        {"a text the start begins with", {run({"v"})}, "v.", true},
        {"every text beginning with the empty start", {a}, "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SchedulingReasons::runsApart(c.runs, c.start), c.apart) << c.name;
}

// Runs and distinct texts apart from them, added at once as a kept walk
// gives its visits' reasons between its runs: the listing, each text by
// position, the report whole or in parts and what is seen added are those
// of the same runs and texts added one after another; so is what later
// adds find held. With any text held before, or more than a few texts
// before the first run holding any, nothing is added.
TEST_F(SchedulingReasonsTest, RunsAndTextsAddedApartAddWhatTheyWouldOneByOne) {
    using Run = std::shared_ptr<const SchedulingReasons::Joined>;
    report();
    const auto lines = [](const char *prefix, int from, int to) {
        std::vector<string> out;
        for (int i = from; i < to; i++)
            out.emplace_back((prefix + std::to_string(i) + ".\n").c_str());
        return out;
    };
    const Run empty = SchedulingReasons::join({});
    std::vector<Run> pool;
    for (int r = 0; r < 12; r++) {
        const std::string prefix = "r" + std::to_string(r) + ".";
        pool.push_back(SchedulingReasons::join(
            SchedulingReasons::hashed(lines(prefix.c_str(), 0, r == 11 ? 300 : 1 + r % 12))));
    }
    // In parts, and one holding a NUL.
    pool.push_back(
        SchedulingReasons::joinAfter(pool[3], SchedulingReasons::hashed(lines("p.", 0, 20))));
    pool.push_back(SchedulingReasons::join(
        SchedulingReasons::hashed({string("z0.\n"), string("z\0.\n", 4), string("z2.\n")})));
    const auto readOf = [](const std::vector<string> &texts) {
        std::vector<std::string> out;
        for (const string &t : texts) out.emplace_back(t.c_str(), static_cast<size_t>(t.length()));
        return out;
    };
    // What the list holds, by position, with the listing.
    const auto held = [&] {
        SchedulingReasons::reasons_lock.lock();
        std::vector<std::string> out;
        for (size_t i = 0; i < SchedulingReasons::reasons.size(); i++)
            out.emplace_back(SchedulingReasons::reasons[i].c_str(),
                             static_cast<size_t>(SchedulingReasons::reasons[i].length()));
        SchedulingReasons::reasons_lock.unlock();
        out.push_back(all());
        return out;
    };
    std::mt19937 rng(94);
    for (int step = 0; step < 300; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Runs drawn apart from each other, some missing or empty; a few
        // texts before the first run holding any, at most nine.
        std::vector<Run> runs;
        std::vector<bool> used(pool.size(), false);
        const size_t texts_count = rng() % 14;
        const size_t lead = rng() % 10;
        for (size_t i = 0; i <= texts_count; i++) {
            const unsigned what = rng() % 6;
            const size_t r = rng() % pool.size();
            // pool[12] is made from pool[3]'s texts.
            const bool taken = used[r] || (r == 12 && used[3]) || (r == 3 && used[12]);
            if (i < lead || what == 0 || taken) {
                runs.push_back(what % 2 == 0 ? nullptr : empty);
                continue;
            }
            runs.push_back(pool[r]);
            used[r] = true;
        }
        // Each text the step's start and its own end.
        const std::string start = "v.s" + std::to_string(step) + ".m";
        std::string texts, own;
        std::vector<size_t> ends;
        for (size_t i = 0; i < texts_count; i++) {
            const std::string end = std::to_string(i) + ".\n";
            own += end + '\0';
            texts += start + end;
            ends.push_back(texts.size());
        }
        ASSERT_TRUE(SchedulingReasons::runsApart(runs, "v."));
        // Then a text a run holds, one of the texts, a new one.
        const std::vector<string> later = {
            string("r11.5.\n"),
            string(texts.c_str(), static_cast<int>(texts_count > 0 ? ends[0] : 0)), string("x.\n")};
        const std::vector<string> again = {string("r11.5.\n")};
        const auto oneByOne = [&] {
            for (size_t i = 0; i < runs.size(); i++) {
                if (runs[i] != nullptr && runs[i]->all_added != 0)
                    SchedulingReasons::addJoined(runs[i]);
                if (i < ends.size()) {
                    const size_t from = i == 0 ? 0 : ends[i - 1];
                    SchedulingReasons::addReason(
                        string(texts.c_str() + from, static_cast<int>(ends[i] - from)));
                }
            }
        };
        std::vector<std::vector<std::string>> seen(2), holding(2), reports(2), after(2);
        size_t first = 0;
        while (first < runs.size() && (runs[first] == nullptr || runs[first]->all_texts == 0))
            first++;
        const bool takes = first == runs.size() || first <= 8;
        for (int way = 0; way < 2; way++) {
            std::vector<string> captured;
            reason_capture::into(&captured);
            if (way == 0)
                oneByOne();
            else
                EXPECT_EQ(SchedulingReasons::addApart(runs, start, own), takes);
            reason_capture::into(nullptr);
            if (way == 1 && !takes) {
                EXPECT_TRUE(SchedulingReasons::empty());
                EXPECT_TRUE(captured.empty());
                break;
            }
            seen[way] = readOf(captured);
            holding[way] = held();
            if (step % 3 == 0) {
                // Later adds find what the list holds.
                for (const string &t : later) SchedulingReasons::addReason(t);
                SchedulingReasons::addReasons(SchedulingReasons::hashed(again));
                after[way] = held();
            }
            std::string read;
            if (step % 2 == 0) {
                read = report();
            } else {
                for (const auto &part : SchedulingReasons::takeReport(string("N.")))
                    read.append(part->c_str(), static_cast<size_t>(part->length()));
            }
            reports[way] = {read};
            EXPECT_TRUE(SchedulingReasons::empty());
        }
        if (!takes) continue;
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_EQ(holding[1], holding[0]);
        EXPECT_EQ(after[1], after[0]);
        EXPECT_EQ(reports[1], reports[0]);
        EXPECT_FALSE(reports[0].front().empty() && texts_count > 0);
    }
    // Onto texts held, nothing is added.
    SchedulingReasons::addReason(string("held."));
    EXPECT_FALSE(SchedulingReasons::addApart({pool[0], nullptr}, "v.", std::string("1.\n", 4)));
    EXPECT_EQ(report(), "held.");
}

}  // namespace
