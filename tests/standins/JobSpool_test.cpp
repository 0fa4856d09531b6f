// The job-queue stand-in's spool gives back exactly the image it was written
// from, texts of any bytes included (machine names too) and steps' nodes,
// and takes a step line written without machines as a step with none; it refuses any text that is
// not a whole spool (every cut of one, a state or report it never writes, counts that do not
// match); and it is written mode 0600 through a temporary name, never through a link, nor read
// through one.
#include "standins/JobSpool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "lib/fwork/AllCommands.h"
#include "lib/job/Step.h"
#include "tests/e2e/DaemonRun.h"

namespace {

// Builds the image the tests below share: nine steps and five reports. The refusal cases look for
// exact pieces of its encoded text, such as "end 9 5" or "2 6:node 1 3:2:x", so a step or report
// added here means changing them too.
SpoolImage sample() {
    SpoolImage image;
    image.owner = {"127.0.0.1", "ann", "default"};
    // Numbers follow the place in the list: the first step gets 1 and dispatch time 1700000001.
    // Whatever the parameters don't cover is set afterwards through image.steps.back().
    auto step = [&](int state, int code, bool asked, std::vector<std::string> args,
                    std::vector<std::string> machines = {}) {
        SpooledStep s;
        s.number = static_cast<int>(image.steps.size()) + 1;
        s.job = {"small", "/bin/echo", std::move(args)};
        s.state = state;
        s.completion_code = code;
        s.dispatched = 1700000000 + s.number;
        s.run_asked = asked;
        s.machines = std::move(machines);
        image.steps.push_back(s);
    };
    // Texts with the form's own separators in them.
    step(STATE_IDLE, 0, false, {});
    // The argument "12:x" looks like a length prefix and the last one is empty. The machine "2:x"
    // is written as "3:2:x", so only the counted length tells where a text ends.
    step(STATE_STARTING, 0, false, {"a b", "12:x", ""}, {"node 1", "2:x"});
    // These texts hold whole lines that imitate an end line and a report line. A reader that split
    // the spool at newlines before counting lengths would take them for real ones.
    step(STATE_RUNNING, 0, true, {"line\nbreak", "end 3 0\n"}, {"m\nreport 10 0 0 1:x\n"});
    // The length 3 is given because a string built from the bare literal would stop at the zero
    // byte and hold only "a".
    step(STATE_COMPLETED, -1, true, {"\"q\""}, {"", std::string("a\0b", 3)});
    step(STATE_PREEMPTED, 0, true, {"p"}, {"m1"});
    // Steps with a node, idle and started.
    step(STATE_IDLE, 0, false, {});
    // Written as two settings, "2 9:nodes=1,1 7:tasks=4", which two of the refusal cases alter.
    image.steps.back().job.node = {1, 1, 4};
    step(STATE_RUNNING, 0, true, {"n"}, {"m1", "m2"});
    // UINT64_MAX is the largest 64-bit amount; reading it back through a signed or narrower type
    // would change it.
    image.steps.back().job.node = {2, 3, 1, {{"ConsumableCpus", 2}, {"lic", UINT64_MAX}}};
    image.steps.back().job.wall_clock_limit = 3600;
    // A submitted job of two steps: one number, its folder, files and
    // monitor program.
    step(STATE_COMPLETED, 256, true, {"a b"}, {"m1"});
    // This reference points into the vector and may dangle once the push_back below makes it grow,
    // so the second step is edited through back() instead.
    StandinJob &submitted = image.steps.back().job;
    submitted.initialdir = "/home/ann/a b";
    submitted.output = "out";
    submitted.error = "/tmp/e=1";
    submitted.monitor = "/opt/bin/zvstepnotify";
    submitted.monitor_argument = "127.0.0.1:4711:4:beef";
    // The copy keeps number 8, the dispatch time and all job texts. Only the step index, state and
    // time limit then differ, so the ninth entry is step 1 of job 8 and not a job 9.
    image.steps.push_back(image.steps.back());
    image.steps.back().step = 1;
    image.steps.back().state = STATE_IDLE;
    image.steps.back().job.wall_clock_limit = 60;
    image.reports.push_back({JobCompletedCmd, "127.0.0.1.4.0", 1700000004, -1});
    image.reports.push_back({JobStartedCmd, "127.0.0.1.3.0", 1700000003, 0});
    // No step 99 is in the image: a report has to survive the round trip even when its step is no
    // longer held.
    image.reports.push_back({JobRemovedCmd, "127.0.0.1.99.0", 5, 0});
    image.reports.push_back({JobPreemptedCmd, "127.0.0.1.5.0", 1700000005, 0});
    // Same step and dispatch time as the report before it, with another code. Both must come back,
    // in this order.
    image.reports.push_back({JobResumedCmd, "127.0.0.1.5.0", 1700000005, 0});
    return image;
}

// Compares field by field, so a field added to the spool needs a line here or its loss goes
// unnoticed. A failed ASSERT leaves only this function; the calling test runs on.
void expectSame(const SpoolImage &a, const SpoolImage &b) {
    EXPECT_EQ(a.owner.host, b.owner.host);
    EXPECT_EQ(a.owner.user, b.owner.user);
    EXPECT_EQ(a.owner.group, b.owner.group);
    // Has to stop here on a mismatch, since the loop indexes both lists by the size of the first.
    ASSERT_EQ(a.steps.size(), b.steps.size());
    for (size_t i = 0; i < a.steps.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.steps[i].number, b.steps[i].number);
        EXPECT_EQ(a.steps[i].step, b.steps[i].step);
        EXPECT_EQ(a.steps[i].job.initialdir, b.steps[i].job.initialdir);
        EXPECT_EQ(a.steps[i].job.output, b.steps[i].job.output);
        EXPECT_EQ(a.steps[i].job.error, b.steps[i].job.error);
        EXPECT_EQ(a.steps[i].job.monitor, b.steps[i].job.monitor);
        EXPECT_EQ(a.steps[i].job.monitor_argument, b.steps[i].job.monitor_argument);
        EXPECT_EQ(a.steps[i].job.job_class, b.steps[i].job.job_class);
        EXPECT_EQ(a.steps[i].job.program, b.steps[i].job.program);
        EXPECT_EQ(a.steps[i].job.args, b.steps[i].job.args);
        EXPECT_EQ(a.steps[i].state, b.steps[i].state);
        EXPECT_EQ(a.steps[i].completion_code, b.steps[i].completion_code);
        EXPECT_EQ(a.steps[i].dispatched, b.steps[i].dispatched);
        EXPECT_EQ(a.steps[i].run_asked, b.steps[i].run_asked);
        EXPECT_EQ(a.steps[i].machines, b.steps[i].machines);
        EXPECT_EQ(a.steps[i].job.node, b.steps[i].job.node);
        EXPECT_EQ(a.steps[i].job.wall_clock_limit, b.steps[i].job.wall_clock_limit);
    }
    ASSERT_EQ(a.reports.size(), b.reports.size());
    for (size_t i = 0; i < a.reports.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.reports[i].code, b.reports[i].code);
        EXPECT_EQ(a.reports[i].step_id, b.reports[i].step_id);
        EXPECT_EQ(a.reports[i].dispatched, b.reports[i].dispatched);
        EXPECT_EQ(a.reports[i].completion_code, b.reports[i].completion_code);
    }
}

// The round trip alone would also pass if writer and reader shared a mistake, so the exact text of
// a small spool is compared as well.
TEST(JobSpool, AnImageComesBackAsItWasWritten) {
    const SpoolImage image = sample();
    SpoolImage back;
    std::string why;
    ASSERT_TRUE(decodeSpool(encodeSpool(image), back, why)) << why;
    expectSame(image, back);

    // The example of standins/README.md.
    SpoolImage one;
    one.owner = {"127.0.0.1", "ann", "default"};
    SpooledStep step;
    step.number = 1;
    step.job = {"small", "/bin/echo", {"a b"}};
    step.state = STATE_COMPLETED;
    step.dispatched = 1700000000;
    step.run_asked = true;
    step.machines = {"127.0.0.1"};
    one.steps.push_back(step);
    one.reports.push_back({JobCompletedCmd, "127.0.0.1.1.0", 1700000000, 0});
    // After "step" come number 1, state 8, completion code 0, dispatch time and the run_asked
    // flag, then class and program, then one argument and one machine, each list led by its count.
    // The node, folder and file texts, unset here, leave no trace in the line.
    EXPECT_EQ(encodeSpool(one),
              "zv_schedd_standin spool 1\n"
              "owner 9:127.0.0.1 3:ann 7:default\n"
              "step 1 8 0 1700000000 1 5:small 9:/bin/echo 1 3:a b 1 9:127.0.0.1\n"
              "report 10 1700000000 0 13:127.0.0.1.1.0\n"
              "end 1 1\n");

    // A step line written before the machines were kept holds none.
    ASSERT_TRUE(
        decodeSpool("zv_schedd_standin spool 1\n"
                    "owner 9:127.0.0.1 3:ann 7:default\n"
                    "step 1 2 0 1700000000 0 5:small 9:/bin/echo 1 3:a b\n"
                    "end 1 0\n",
                    back, why))
        << why;
    // The same variable held the nine sample steps before, so a size of 1 also shows that decoding
    // replaces the old content and does not append to it.
    ASSERT_EQ(back.steps.size(), 1u);
    EXPECT_EQ(back.steps[0].job.args, std::vector<std::string>{"a b"});
    EXPECT_TRUE(back.steps[0].machines.empty());

    // No steps and no reports is still a whole spool, and decoding it must clear the step left in
    // back.
    SpoolImage empty;
    empty.owner = {"h", "u", "g"};
    ASSERT_TRUE(decodeSpool(encodeSpool(empty), back, why)) << why;
    expectSame(empty, back);
}

TEST(JobSpool, OnlyAWholeSpoolIsTaken) {
    const std::string whole = encodeSpool(sample());
    std::string why;
    SpoolImage back;
    // A stand-in that ended while writing leaves any prefix.
    for (size_t n = 0; n < whole.size(); n++) {
        // Starts out filled, so the check after the refusal can tell whether a failed decode
        // emptied or partly overwrote the caller's image. The cuts run from the empty text to one
        // lacking just the last newline.
        SpoolImage untouched = sample();
        ASSERT_FALSE(decodeSpool(whole.substr(0, n), untouched, why)) << n;
        EXPECT_EQ(untouched.steps.size(), sample().steps.size());
    }
    // Changes the first match only. If the piece is not found the text comes back unchanged, and
    // the case fails visibly instead of testing nothing.
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string t = whole;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    // Each reason is a fragment of the expected message, so a case can't pass by being refused for
    // something else. Replacements keep lengths true where the length is not the point:
    // "9:bin/echoo" still has nine characters and lacks only the leading slash.
    const struct {
        const char *what;
        std::string text;
        const char *reason;
    } cases[] = {
        {"another form", replaced("spool 1", "spool 2"), "line 1"},
        {"a step out of its place", replaced("step 2 ", "step 3 "), "out of bounds"},
        {"a state it holds no step in", replaced("step 1 0 ", "step 1 7 "), "a state"},
        {"a relative program", replaced("9:/bin/echo", "9:bin/echoo"), "absolute"},
        {"a report it never sends", replaced("report 9 ", "report 3 "), "no code"},
        {"a count of steps that differs", replaced("end 9 5", "end 10 5"), "counts"},
        {"a count of reports that differs", replaced("end 9 5", "end 9 4"), "counts"},
        {"more after the end", whole + "step", "after the end"},
        {"a text longer than its line", replaced("5:small", "9:small"), "line"},
        {"fewer machines than counted", replaced(" 2 6:node 1 3:2:x", " 3 6:node 1 3:2:x"),
         "no \" \""},
        {"a machine count and no machine", replaced(" 2 6:node 1 3:2:x", " 2 6:node 1"),
         "no \" \""},
        {"a machine count out of bounds", replaced(" 2 6:node 1", " 1048577 6:node 1"),
         "out of bounds"},
        {"a node setting it cannot take", replaced("7:tasks=4", "7:tasks=0"), "is not tasks=N"},
        {"a node of no settings", replaced(" 2 9:nodes=1,1 7:tasks=4", " 0"), "out of bounds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(decodeSpool(c.text, back, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(JobSpool, ItIsWrittenPrivatelyWholeAndNeverThroughALink) {
    TempDir dir;
    const std::string path = dir / "schedd.spool";
    SpoolImage back;
    // Starts as true so that the false expected below must have been set by the call.
    bool found = true;
    std::string why;
    // A missing spool is a success with found false, which sets a first start apart from a spool
    // that can't be read.
    ASSERT_TRUE(readSpool(path, back, found, why)) << why;
    EXPECT_FALSE(found);

    // A temporary file left by a stand-in that ended while writing.
    std::ofstream(path + ".new") << "zv_schedd";
    // Must succeed although the temporary name is already taken; otherwise one interrupted write
    // would block all later ones.
    ASSERT_TRUE(writeSpool(path, sample(), why)) << why;
    struct stat st;
    // lstat does not follow links, so a link at this path would show up as one.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 keeps the set-id and sticky bits in the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(access((path + ".new").c_str(), F_OK), 0);
    ASSERT_TRUE(readSpool(path, back, found, why)) << why;
    EXPECT_TRUE(found);
    expectSame(sample(), back);

    // A link at the temporary name is replaced, its target left alone.
    const std::string target = dir / "target";
    std::ofstream(target) << "kept";
    ASSERT_EQ(symlink(target.c_str(), (path + ".new").c_str()), 0);
    ASSERT_TRUE(writeSpool(path, sample(), why)) << why;
    // Had the writer opened the temporary name through the link, the spool would have replaced
    // this text.
    EXPECT_EQ(readFile(target), "kept");

    // A spool that is a link, or cut off, is refused and reported found.
    const std::string linked = dir / "linked.spool";
    // The link leads to a spool that was just read successfully, so only its being a link can
    // cause the refusal.
    ASSERT_EQ(symlink(path.c_str(), linked.c_str()), 0);
    EXPECT_FALSE(readSpool(linked, back, found, why));
    // Found stays true on a refusal, so a caller can't mistake a bad spool for none and start
    // afresh over it.
    EXPECT_TRUE(found);
    // Read before the file is reopened, because trunc empties it. Only the newline after "end 9 5"
    // is then dropped.
    const std::string text = readFile(path);
    std::ofstream(path, std::ios::trunc) << text.substr(0, text.size() - 1);
    EXPECT_FALSE(readSpool(path, back, found, why));
    EXPECT_TRUE(found);
}

}  // namespace
