// The forward of a hold or cancel of a distributed step to the main cluster:
// a recording tool in a temporary release directory stands for the
// product's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/queue/ScanSteps.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// A step identifier a shell would split and expand.
const char *const AWKWARD_ID = "node1.7.0 ; rm -rf $HOME `id` 'x' \"y\" *";

// Gives each test its own release directory with an empty bin, a fresh cm and a step under the
// awkward identifier. A test writes a script with tool(), names the directory through configure(),
// calls process_scale_across_step, then judges by the log and by the args file the script leaves
// behind.
class ForwardTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/zvforwardXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0);
        step.id(AWKWARD_ID);
    }
    // rmdir removes only empty directories, so the files go first, then bin, then dir. A test
    // creates only some of these files; unlink just fails for the rest.
    void TearDown() override {
        for (const char *f : {"/bin/zvhold", "/bin/zvcancel", "/args"}) unlink((dir + f).c_str());
        rmdir((dir + "/bin").c_str());
        rmdir(dir.c_str());
    }

    // The tool writes each argument on a line of its own, then runs tail.
    void tool(const char *name, const std::string &tail) {
        std::string path = dir + "/bin/" + name;
        std::ofstream out(path);
        // The quoted "$@" hands the loop each argument unsplit, and printf takes it as data, not
        // as its format. The args file is written before tail runs, so it exists even when tail
        // exits 3 or sleeps.
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir << "/args'\n"
            << tail << "\n";
        // Closing flushes the script to disk; a file still open for writing may also be refused by
        // exec.
        out.close();
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    // An empty release leaves the RELEASEDIR line out altogether. The local cluster is east and
    // the main one central, which is why the tests expect "-X central".
    void configure(const std::string &release, int timeout = 60) {
        std::string text = "machine node1 {\n}\n";
        if (!release.empty()) text += "RELEASEDIR = " + release + "\n";
        text += "SCALE_ACROSS_FORWARD_TIMEOUT = " + std::to_string(timeout) + "\n";
        text +=
            "cluster east {\n    LOCAL = true\n    ALLOW_SCALE_ACROSS_JOBS = true\n}\n"
            "cluster central {\n    MAIN_SCALE_ACROSS_CLUSTER = true\n"
            "    ALLOW_SCALE_ACROSS_JOBS = true\n}\n";
        ASSERT_EQ(readTestConfiguration(text), 0);
    }
    // Gives an empty list when no tool ran. An argument split at its spaces would show up as extra
    // lines.
    std::vector<std::string> received() {
        std::ifstream in(dir + "/args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool ran() { return access((dir + "/args").c_str(), F_OK) == 0; }

    // Declared before step, so it is destroyed after it.
    std::unique_ptr<cm> process;
    std::string dir;
    cmStep step;
};

TEST_F(ForwardTest, TheToolGetsEachArgumentWholeAndItsStatusDecides) {
    struct Case {
        const char *tool;
        const char *tail;
        bool failed;
    };
    const Case cases[] = {
        {"zvcancel", "exit 0", false},
        {"zvhold", "exit 0", false},
        {"zvcancel", "exit 3", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.tail);
        // Drops the previous case's record, which would otherwise pass for this one's: the first
        // and third cases expect the same arguments.
        unlink((dir + "/args").c_str());
        tool(c.tool, c.tail);
        configure(dir);
        LogCapture log(DBG_ALWAYS);
        ScanSteps::process_scale_across_step(&step, c.tool);
        // The log joins the arguments with plain spaces and cannot show where one ends; the args
        // file checked next does.
        EXPECT_TRUE(log->contains(std::string("SA: Generated cmd is ") + dir + "/bin/" + c.tool +
                                  " -X central " + AWKWARD_ID + "\n"))
            << log->text();
        EXPECT_EQ(received(), (std::vector<std::string>{"-X", "central", AWKWARD_ID}));
        // Comparing with c.failed also checks that the line is absent after exit 0.
        EXPECT_EQ(log->contains(std::string("SA: ") + c.tool +
                                " command has not been sent to the main central manager.\n"),
                  c.failed);
    }
}

TEST_F(ForwardTest, NothingRunsWithoutAnAbsoluteReleaseDirectoryOrForAnotherTool) {
    // A working zvcancel is in place, so in the first two cases ran() stays false because of the
    // release directory, not for want of a tool.
    tool("zvcancel", "exit 0");
    struct Case {
        std::string release;
        const char *tool;
        const char *line;
    };
    const Case cases[] = {
        {"", "zvcancel", "RELEASEDIR is empty.\n"},
        {"relative/dir", "zvcancel", "is not an absolute path"},
        {dir, "sh", "is no tool a scale-across request is forwarded by"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.release + " " + c.tool);
        configure(c.release);
        LogCapture log(DBG_ALWAYS);
        ScanSteps::process_scale_across_step(&step, c.tool);
        EXPECT_TRUE(log->contains(c.line)) << log->text();
        EXPECT_FALSE(log->contains("SA: Generated cmd is"));
        EXPECT_FALSE(ran());
    }
    // A tool others may change is not run either.
    configure(dir);
    // Mode 0777 differs from the 0755 set by tool() only in the write bits for group and others,
    // so those alone cause the refusal.
    ASSERT_EQ(chmod((dir + "/bin/zvcancel").c_str(), 0777), 0);
    LogCapture log(DBG_ALWAYS);
    ScanSteps::process_scale_across_step(&step, "zvcancel");
    EXPECT_FALSE(ran());
    EXPECT_TRUE(log->contains("is not a regular executable file that only its owner may change"));
    EXPECT_TRUE(
        log->contains("SA: popen() error! Error in starting the child zvcancel process.\n"));
}

TEST_F(ForwardTest, AToolThatDoesNotEndInTimeIsEnded) {
    // exec keeps the tool's own process, so the one ended is the one waited on.
    tool("zvhold", "exec sleep 60");
    // The limit of 1 s is far below the 60 s sleep, so the tool cannot end by itself first.
    configure(dir, 1);
    LogCapture log(DBG_ALWAYS);
    ScanSteps::process_scale_across_step(&step, "zvhold");
    EXPECT_TRUE(log->contains("SA: zvhold did not end within SCALE_ACROSS_FORWARD_TIMEOUT (1 s)"));
    EXPECT_TRUE(
        log->contains("SA: zvhold command has not been sent to the main central "
                      "manager.\n"));
}

}  // namespace
