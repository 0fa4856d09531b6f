/*
 * Drives a RASModule that writes to a log in a new temporary directory, and compares the file with
 * what was queued. Trace flags choose the record kinds, printMsg formats a RASMsg and queues its
 * text, and queueMsg takes ready text directly. Queued text is certain to be in the file only
 * after finalize or delete, so the tests do one of these before they read the log.
 */
#include "lib/fwork/RASModule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/LogCapture.h"

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RASModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/zv_ras_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        log = dir + "/CM.RAS";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The caller owns the result. A max_queue or max_log of 1 or 2 makes a test reach that limit
    // with a few records, while the defaults stay out of reach.
    RASModule *module(int max_queue = 10, int max_log = 1000,
                      const char *merge = "/usr/bin/zvrasmrg", const char *interpreter = "python") {
        return new RASModule(log.c_str(), max_queue, max_log, merge, interpreter, "w");
    }
    std::string dir, log;
};

TEST_F(RASModuleTest, EnableTestsFollowTheEnvironmentAndTheRecordKinds) {
    struct Case {
        bool env_ready;
        int flags;
        bool any, dp, jl;
    };
    // A flag value of 3 turns on both kinds. The last two rows show that flags enable nothing
    // while the environment is not ready.
    const Case cases[] = {
        {true, 0, false, false, false},           {true, DISPATCHING_CYCLE, true, true, false},
        {true, JOBLIFE_CYCLE, true, false, true}, {true, 3, true, true, true},
        {false, 3, false, false, false},          {false, JOBLIFE_CYCLE, false, false, false},
    };
    for (const Case &c : cases) {
        // The directory "missing" is never created, so the log cannot be opened there and the
        // module reports that its environment is not ready.
        std::string path = c.env_ready ? log : dir + "/missing/CM.RAS";
        RASModule m(path.c_str(), 10, 1000, "/usr/bin/zvrasmrg", "python", "w");
        m.processTraceFlags(c.flags);
        EXPECT_EQ(m._is_env_ready, c.env_ready);
        EXPECT_EQ(m.getEnable(), c.any) << c.flags;
        EXPECT_EQ(m.isEnabledDP(), c.dp) << c.flags;
        EXPECT_EQ(m.isEnabledJL(), c.jl) << c.flags;
        RASMsg msg;
        msg.setSubject("subject");
        // Either kind is enough for printMsg to accept a record; with none enabled the result is
        // negative.
        EXPECT_EQ(m.printMsg(&msg, nullptr, 0) >= 0, c.any) << c.flags;
    }
}

TEST_F(RASModuleTest, PrintMsgQueuesOneCopyAndReturnsItsLength) {
    RASModule *m = module();
    m->processTraceFlags(JOBLIFE_CYCLE);
    RASMsg msg(RAS_INFO);
    msg.setSubject("State of step %s changed, driven by a %s.", "host.1.0", "system event");
    msg.setMessage("Step %s state changed %s(old)->%s(cur)->%s(new).", "host.1.0", "Idle",
                   "Running", "Completed");
    msg.appendDetail(">:%s", "Reason:");
    msg.appendDetail(">>:%s", "done");
    msg.setJobStepID("host.1.0");
    // The formatted text stays in the message after the call, which lets the test compare both the
    // returned length and the file with it.
    int n = m->printMsg(&msg, "int f()", 42);
    std::string text = msg.str_fmt_ras_msg.c_str();
    EXPECT_EQ(n, static_cast<int>(text.size()));
    EXPECT_NE(text.find("#State of step host.1.0 changed, driven by a system event.#"),
              std::string::npos);
    // Details are joined into one field with nothing between them: ">:Reason:" and ">>:done"
    // become ">:Reason:>>:done".
    EXPECT_NE(text.find("#>:Reason:>>:done#"), std::string::npos);
    EXPECT_NE(text.find("#int f()#42#"), std::string::npos);
    m->finalize();
    // Equality of the whole file, not a search, proves that the record was written once and with
    // nothing added.
    EXPECT_EQ(read_file(log), text);
    delete m;
}

TEST_F(RASModuleTest, WithoutFunctionOrLineTheRecordKeepsNone) {
    RASMsg msg;
    msg.toString();
    std::string text = msg.str_fmt_ras_msg.c_str();
    // The function field is empty and the line is 0, so the record ends in "##0#" and a newline.
    EXPECT_NE(text.find("##0#\n"), std::string::npos) << text;
}

TEST_F(RASModuleTest, SetReporterTwiceKeepsOnlyTheSecond) {
    RASMsg msg;
    msg.setReporter("%s on %s", "Zorva_negotiator", "first");
    msg.setReporter("%s on %s", "Zorva_negotiator", "second");
    EXPECT_STREQ(msg._msg.reporter, "Zorva_negotiator on second");
}

TEST_F(RASModuleTest, TheEnableTestsAreTracedUnderTheirLockNames) {
    RASModule *m = module();
    LogCapture capture(DBG_LOCKING);
    m->getEnable();
    m->isEnabledDP();
    m->isEnabledJL();
    m->setStartTime(100);
    m->setEndTime(200);
    EXPECT_EQ(m->_start_time, 100);
    EXPECT_EQ(m->_end_time, 200);
    // These are the labels in the lock trace, matched as text, so renaming a lock in the module
    // breaks this loop.
    for (const char *name : {"Get Enable for read", "Check DP for read", "Check JL for read",
                             "Set Start Time for write", "Set End Time for write"})
        EXPECT_TRUE(capture->contains(std::string("Attempting to lock ") + name)) << name;
    delete m;
}

TEST_F(RASModuleTest, RecordsAreAppendedAndNeverTruncated) {
    { std::ofstream(log) << "kept\n"; }
    RASModule *m = module(1);
    m->processTraceFlags(DISPATCHING_CYCLE);
    m->queueMsg(new string("one\n"));
    m->queueMsg(new string("two\n"));
    delete m;
    // The old line survives although the module was given the mode "w": new records go after what
    // the file already holds.
    EXPECT_EQ(read_file(log), "kept\none\ntwo\n");
}

TEST_F(RASModuleTest, ANewLogIsCreatedPrivateAndALinkIsNotFollowed) {
    // Creating and deleting a module is enough to create the log, even with no record queued.
    delete module();
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    std::string target = dir + "/target";
    { std::ofstream(target) << "untouched\n"; }
    unlink(log.c_str());
    // The log path now leads to an existing file. The module must refuse it, and turning on both
    // kinds afterwards must not make printMsg write through the link.
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
    RASModule *m = module(1);
    EXPECT_FALSE(m->_is_env_ready);
    m->processTraceFlags(3);
    RASMsg msg;
    EXPECT_EQ(m->printMsg(&msg, nullptr, 0), -1);
    delete m;
    EXPECT_EQ(read_file(target), "untouched\n");
}

TEST_F(RASModuleTest, AFullLogIsHandedToTheMergeProgramByItsArgumentVector) {
    std::string merge = dir + "/merge";
    { std::ofstream(merge) << "cp \"$1\" \"$1.merged\"\n"; }
    chmod(merge.c_str(), 0700);
    // The interpreter runs the script with the full log's new name as its first argument. With
    // max_log 2, "a" and "b" fill the log, which becomes CM.RAS.old and is copied by the script to
    // CM.RAS.old.merged; "c" then starts a new CM.RAS.
    RASModule *m = module(1, 2, merge.c_str(), "/bin/sh");
    m->queueMsg(new string("a\n"));
    m->queueMsg(new string("b\n"));
    m->queueMsg(new string("c\n"));
    delete m;
    // Reading straight after the delete relies on the merge program having finished by then.
    EXPECT_EQ(read_file(log + ".old.merged"), "a\nb\n");
    EXPECT_EQ(read_file(log), "c\n");
}

TEST_F(RASModuleTest, AMergeProgramThatIsNotSafeToRunIsNotRun) {
    std::string merge = dir + "/merge";
    { std::ofstream(merge) << "touch \"$1.merged\"\n"; }
    struct Case {
        std::string program;
        mode_t mode;
        const char *interpreter;
    };
    // Each row breaks one condition for running the program; the last one names a file that does
    // not exist.
    const Case cases[] = {
        {"merge", 0700, "/bin/sh"},  // not absolute
        {merge, 0722, "/bin/sh"},    // writable by others
        {merge, 0600, "/bin/sh"},    // not executable
        {merge, 0700, "sh/x"},       // an interpreter path that is not absolute
        {dir + "/none", 0700, "/bin/sh"},
    };
    for (const Case &c : cases) {
        chmod(merge.c_str(), c.mode);
        LogCapture capture;
        // With max_log 1 a single record fills the log, so each case reaches the point where the
        // merge program would be started.
        RASModule *m = module(1, 1, c.program.c_str(), c.interpreter);
        m->queueMsg(new string("a\n"));
        delete m;
        // The script's only effect is to create this file, so its absence shows that the script
        // did not run.
        EXPECT_NE(access((log + ".old.merged").c_str(), F_OK), 0) << c.program;
        EXPECT_TRUE(capture->contains("is not run")) << c.program;
    }
}

TEST_F(RASModuleTest, TheDefaultModuleIsOffUntilOneIsSet) {
    // Kept so that it can be put back below: the default module is shared by the whole process,
    // and other tests would otherwise see the one set here.
    RASModule *before = RASModule::getDefRASModule();
    EXPECT_FALSE(before->getEnable());
    RASMsg msg;
    EXPECT_EQ(before->printMsg(&msg, nullptr, 0), -1);
    RASModule *m = module();
    RASModule::setDefRASModule(m);
    EXPECT_EQ(RASModule::getDefRASModule(), m);
    RASModuleTimer timer;
    m->setRASTimer(&timer);
    // The module keeps the timer's address and not a copy, so the timer must outlive its use.
    EXPECT_EQ(m->_ras_timer, &timer);
    // The replaced module is finalised: it queues nothing more.
    RASModule::setDefRASModule(before);
    EXPECT_EQ(RASModule::getDefRASModule(), before);
    m->processTraceFlags(JOBLIFE_CYCLE);
    m->queueMsg(new string("after\n"));
    // The count stays 0 even though a record kind was turned on just before.
    EXPECT_EQ(m->_curr_queue_cnt, 0);
}

}  // namespace
