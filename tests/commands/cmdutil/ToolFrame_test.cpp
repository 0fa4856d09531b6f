// The tool frame: the ASCII check, the -X value, the version line, and the
// same lines with the catalogue as without it.
#include "commands/cmdutil/ToolFrame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "commands/cmdutil/Collectors.h"
#include "tests/support/LogCapture.h"

namespace {

// Checks what the command-line tools share: argument checks, the version line, the default printer
// and the environment variable that routes a call to another cluster. Args turns a list of strings
// into a main-style argc and argv for the checks that read one. Printed text is collected by a
// LogCapture, which stands as the default printer while it lives. Messages start with the global
// MyName, so tests that compare them set it first. The last test prints the frame's messages
// twice, without and with the catalogue, and expects equal text.
struct Args {
    explicit Args(std::vector<std::string> w) : texts(std::move(w)) {
        // The pointers lead into the strings of texts, so texts must not be changed after
        // construction. A copied Args would still point into the original's strings.
        for (auto &t : texts) ptrs.push_back(t.data());
        // The closing null matches what main receives; argc leaves it out because it counts texts.
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts.size()); }
    char **argv() { return ptrs.data(); }
    std::vector<std::string> texts;
    std::vector<char *> ptrs;
};

TEST(ToolFrame, RefusesNonAsciiAnywhereInArgv) {
    MyName = "zvhold";
    const struct {
        std::vector<std::string> args;
        int refused;
    } cases[] = {
        {{"zvhold", "-r", "127.0.0.1.5.0"}, 0},
        {{"zvhold\xe9", "-v"}, 1},
        {{"zvhold", "-v", "127.0.0.1.5.\xff"}, 1},
    };
    // The program name is checked like any other argument: the second row fails on argv[0] alone.
    for (const auto &c : cases) {
        LogCapture log;
        Args a(c.args);
        EXPECT_EQ(refuseNonAscii(a.argc(), a.argv()), c.refused);
        EXPECT_EQ(log->contains("zvhold: 7315-297 The arguments of this command contain characters "
                                "not in the ASCII character set. Exiting.\n"),
                  c.refused == 1);
    }
    Args stops({"zvhold", "\x80", "\x81"});
    EXPECT_NE(NLS_CommandLineCheck(stops.argc(), stops.argv(), "zvhold"), 0);
    // With a count of 1 the check stops after "zvhold" and does not reach the two bad words behind
    // it.
    EXPECT_EQ(NLS_CommandLineCheck(1, stops.argv(), "zvhold"), 0);
}

TEST(ToolFrame, ChecksTheRemoteCluster) {
    MyName = "zvcancel";
    const struct {
        const char *cluster;
        int refused;
        const char *line;
    } cases[] = {
        {"c2", 0, nullptr},
        {nullptr, 1, "zvcancel: 7315-284 The cluster must be provided for -X for this command.\n"},
        {"", 1, "zvcancel: 7315-284 The cluster must be provided for -X for this command.\n"},
        {"all", 1,
         "zvcancel: The reserved word \"all\" is not a valid value for -X for this command.\n"},
        {"any", 1,
         "zvcancel: The reserved word \"any\" is not a valid value for -X for this command.\n"},
    };
    // A null and an empty cluster give the same message, while the reserved words have one of
    // their own. An accepted name must print nothing at all.
    for (const auto &c : cases) {
        LogCapture log;
        EXPECT_EQ(checkRemoteCluster(c.cluster), c.refused);
        if (c.line != nullptr)
            EXPECT_TRUE(log->contains(c.line)) << log->text();
        else
            EXPECT_EQ(log->text(), "");
    }
}

TEST(ToolFrame, VersionLineNamesTheProgramAndTheBuild) {
    LogCapture log;
    printVersionLine("zvcancel");
    // Build details vary, so they are matched as four non-blank fields with two blanks after each.
    // regex_match has to cover the whole text, so extra output fails too.
    EXPECT_TRUE(
        std::regex_match(log->text(), std::regex("zvcancel {9}\\S+  \\S+  \\S+  \\S+  234\n")))
        << log->text();
}

TEST(ToolFrame, PrintersSilenceTheLibraryAndGiveBackTheDefault) {
    LogCapture outer;
    {
        // The inner scope matters: leaving it destroys the printers, which must make the outer
        // capture the default again.
        ToolPrinters printers("zvcancel");
        EXPECT_STREQ(MyName, "zvcancel");
        EXPECT_STREQ(dprintf_command(), "zvcancel");
        EXPECT_EQ(Printer::defPrinter(), &printers.standardOutput());
        printers.silence();
        // Silencing puts in a third printer, neither standard output nor the outer capture, so the
        // start-up line below appears in neither. speak then brings standard output back.
        EXPECT_NE(Printer::defPrinter(), &printers.standardOutput());
        EXPECT_NE(Printer::defPrinter(), &outer.printer());
        dprintfx(DBG_ALWAYS, "library start-up line\n");
        printers.speak();
        EXPECT_EQ(Printer::defPrinter(), &printers.standardOutput());
    }
    EXPECT_EQ(Printer::defPrinter(), &outer.printer());
    EXPECT_FALSE(outer->contains("library start-up line"));
}

TEST(ToolFrame, RoutesACallByTheEnvironment) {
    {
        std::string name = "c2";
        routeToCluster(name.c_str());
        // The string is changed and then destroyed before the variable is read, so routeToCluster
        // must have left a copy in the environment.
        name = "changed";
    }
    ASSERT_NE(std::getenv("ZV_CLUSTER_LIST"), nullptr);
    EXPECT_STREQ(std::getenv("ZV_CLUSTER_LIST"), "c2");
    endClusterRoute();
    ASSERT_NE(std::getenv("ZV_CLUSTER_LIST"), nullptr);
    // Ending the route leaves the variable set but empty; the test removes it itself.
    EXPECT_STREQ(std::getenv("ZV_CLUSTER_LIST"), "");
    unsetenv("ZV_CLUSTER_LIST");
}

// Each message of the frame, printed by its function.
const std::vector<std::function<void()>> &messages() {
    static const std::vector<std::function<void()>> all = {
        [] { printVersionLine("zvhold"); },
        [] {
            char bad[] = "\xe9";
            char *argv[] = {bad, nullptr};
            refuseNonAscii(1, argv);
        },
        [] { checkRemoteCluster(nullptr); },
        [] { checkRemoteCluster("any"); },
        [] {
            // This word has no number where the job belongs, which gives GetProcs an error to
            // print.
            char word[] = "127.0.0.1.x";
            char *words[] = {word, nullptr};
            char **cursor = words;
            PROC_ID *records = nullptr;
            GetProcs(cursor, records);
        },
    };
    return all;
}

TEST(ToolFrame, CatalogueTextsEqualTheDefaults) {
    if (std::getenv("NLSPATH") == nullptr) GTEST_SKIP() << "NLSPATH not set";
    MyName = "zvhold";
    for (const auto &print : messages()) {
        std::string plain;
        {
            LogCapture log;
            print();
            // The text is saved before the first capture ends, so the second one starts empty. The
            // later check that it is not empty keeps two silent runs from passing as equal.
            plain = log->text();
        }
        LogCapture log;
        log->openCatalog("zorva.cat");
        print();
        EXPECT_FALSE(plain.empty());
        EXPECT_EQ(log->text(), plain);
    }
}

}  // namespace
