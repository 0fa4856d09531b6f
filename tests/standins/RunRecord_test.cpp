// The run records between the two stand-ins: what is written is read back,
// and a request or signal order that breaks the form is refused when it is
// read.
#include "standins/RunRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/util/String.h"
#include "standins/JobFile.h"
#include "tests/support/MemoryStream.h"

namespace {

// The same routines write and, after rewind, read. The three records lie back to back in one
// stream, so a reader that took an item too many or too few would also spoil the record after it.
TEST(RunRecord, RequestsStartsAndEndsTravelWhole) {
    MemoryStream s;
    RunRequest out{"h.1.0", "ann",   {"/bin/echo", "a b", "", "x;y"}, 30, "/home/ann",
                   "out",   "/tmp/e"};
    RunStarted started{4242, "why not"};
    int status = 256;
    ASSERT_TRUE(routeRunRequest(s, out));
    ASSERT_TRUE(routeRunStarted(s, started));
    ASSERT_TRUE(routeRunEnded(s, status));
    s.rewind();
    RunRequest in;
    RunStarted got;
    // Starts at a value other than the 256 sent, so a read that stores nothing is noticed.
    int got_status = 0;
    ASSERT_TRUE(routeRunRequest(s, in));
    EXPECT_EQ(in.step_id, out.step_id);
    EXPECT_EQ(in.user, out.user);
    EXPECT_EQ(in.argv, out.argv);
    EXPECT_EQ(in.time_limit, out.time_limit);
    EXPECT_EQ(in.initialdir, out.initialdir);
    EXPECT_EQ(in.output, out.output);
    EXPECT_EQ(in.error, out.error);
    ASSERT_TRUE(routeRunStarted(s, got));
    EXPECT_EQ(got.pid, 4242);
    EXPECT_EQ(got.message, "why not");
    ASSERT_TRUE(routeRunEnded(s, got_status));
    EXPECT_EQ(got_status, 256);
}

// A request made by hand: mark, step, user, count, the texts, time limit,
// folder, output and error.
std::vector<char> request(int mark, int count, const std::vector<std::string> &argv, int limit,
                          const char *folder = "") {
    // Routes the items one by one instead of through routeRunRequest, so that a request breaking
    // the form can be made at all.
    MemoryStream s;
    string step("h.1.0"), user("ann");
    s.route(mark);
    s.route(step);
    s.route(user);
    // Sent as given, not taken from argv. With count 3 and one text, the reader looks for two more
    // texts where the time limit and folder stand.
    s.route(count);
    for (const std::string &a : argv) {
        string t(a.c_str());
        s.route(t);
    }
    s.route(limit);
    // The loop variable is a copy, which gives route a named string to work on; the order is
    // folder, output, error.
    for (string t : {string(folder), string("out"), string("")}) s.route(t);
    return s.bytes();
}

TEST(RunRecord, ARequestBreakingTheFormIsRefused) {
    struct Case {
        const char *what;
        std::vector<char> bytes;
        bool taken;
    };
    // The program takes one place in the vector beside its arguments, hence the one added; most +
    // 1 is the first count over the limit.
    const int most = static_cast<int>(MAX_JOB_ARGS) + 1;
    // The well formed case shows that the hand-made bytes follow the real layout. Each refused
    // case changes one thing about it, so the refusal can be put down to that.
    const std::vector<Case> cases = {
        {"well formed", request(RUN_REQUEST_MARK, 1, {"/bin/true"}, 5), true},
        {"wrong mark", request(RUN_REQUEST_MARK + 1, 1, {"/bin/true"}, 5), false},
        {"no program", request(RUN_REQUEST_MARK, 0, {}, 5), false},
        {"negative count", request(RUN_REQUEST_MARK, -1, {}, 5), false},
        {"too many arguments", request(RUN_REQUEST_MARK, most + 1, {}, 5), false},
        {"count beyond the texts", request(RUN_REQUEST_MARK, 3, {"/bin/true"}, 5), false},
        {"relative program", request(RUN_REQUEST_MARK, 1, {"true"}, 5), false},
        {"no time limit", request(RUN_REQUEST_MARK, 1, {"/bin/true"}, 0), false},
        {"absolute folder", request(RUN_REQUEST_MARK, 1, {"/bin/true"}, 5, "/home/ann"), true},
        {"relative folder", request(RUN_REQUEST_MARK, 1, {"/bin/true"}, 5, "ann"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh stream for each case, since a refused read may stop in the middle of a record.
        MemoryStream s;
        s.load(c.bytes);
        RunRequest r;
        EXPECT_EQ(routeRunRequest(s, r), c.taken);
    }
}

// A signal order and its answer travel whole; the reader of a connection
// learns from the mark which record follows. Only stop, continue and end are
// orders.
TEST(RunRecord, SignalOrdersTravelWholeAndOnlyStopContinueAndEndAreTaken) {
    MemoryStream s;
    RunSignal out{"h.1.0", RUN_CONTINUE};
    RunSignalled answer{0, "no run"};
    ASSERT_TRUE(routeRunSignal(s, out));
    ASSERT_TRUE(routeRunSignalled(s, answer));
    s.rewind();
    int mark = 0;
    // Reading the mark alone uses it up, so the rest must be read with routeRunSignalItems;
    // routeRunSignal would expect the mark again.
    ASSERT_TRUE(routeRunMark(s, mark));
    EXPECT_EQ(mark, RUN_SIGNAL_MARK);
    RunSignal in;
    ASSERT_TRUE(routeRunSignalItems(s, in));
    EXPECT_EQ(in.step_id, "h.1.0");
    EXPECT_EQ(in.order, RUN_CONTINUE);
    // Filled with the opposite of the answer sent, so both fields must really be overwritten.
    RunSignalled got{1, ""};
    ASSERT_TRUE(routeRunSignalled(s, got));
    EXPECT_EQ(got.done, 0);
    EXPECT_EQ(got.message, "no run");

    // The int{} casts give the braced list the single element type it needs. 0, 4 and -1 stand for
    // values outside the three orders.
    for (int order : {int{RUN_STOP}, int{RUN_CONTINUE}, int{RUN_END}, 0, 4, -1}) {
        SCOPED_TRACE(order);
        MemoryStream bytes;
        // Written by hand, so that the reader alone decides on an order outside the three.
        int m = RUN_SIGNAL_MARK;
        string step("h.1.0");
        bytes.route(m);
        bytes.route(step);
        bytes.route(order);
        MemoryStream r;
        r.load(bytes.bytes());
        RunSignal sig;
        EXPECT_EQ(routeRunSignal(r, sig),
                  order == RUN_STOP || order == RUN_CONTINUE || order == RUN_END);
    }
    // A run request is no signal order.
    MemoryStream req;
    // Valid as a run request, as the next line confirms, so it is refused below for being another
    // kind of record and not for damage.
    RunRequest run{"h.1.0", "ann", {"/bin/true"}, 5};
    ASSERT_TRUE(routeRunRequest(req, run));
    MemoryStream r;
    r.load(req.bytes());
    RunSignal sig;
    EXPECT_FALSE(routeRunSignal(r, sig));
}

}  // namespace
