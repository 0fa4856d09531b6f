// zvsubmit's hand scan of its command line: each row a command line with
// what the scan took or the lines and exit status it ended with.
#include "commands/zvsubmit/SubmitArguments.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands/cmdutil/ToolFrame.h"
#include "tests/support/LogCapture.h"

namespace {

// Runs scanSubmitArguments on hand-built command lines and checks its return code, the fields it
// filled and the text it logged. A helper turns each row's words into an argc/argv pair and
// gathers the three results, and two table tests compare them: one for refused lines, expecting 1
// and a text ending in this usage message, one for accepted lines, expecting -1 and no text. Every
// row starts from a fresh result, so nothing carries over between rows.
const char USAGE[] =
    "zvsubmit: Usage: zvsubmit [-H] [-?] [-v] [-q] [-s] [-X {cluster_list | any}] [-p "
    "user_monitor_program ] [<cmdfile> | -]\n";

struct Scan {
    int rc;
    SubmitArguments args;
    std::string text;
};

Scan scan(std::vector<std::string> words) {
    MyName = "zvsubmit";
    LogCapture log(DBG_ALWAYS);
    // The program name must go in before the pointers are taken: inserting shifts or reallocates
    // the strings, which would leave earlier pointers stale.
    words.insert(words.begin(), "zvsubmit");
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    Scan s;
    s.rc = scanSubmitArguments(static_cast<int>(argv.size()), argv.data(), s.args);
    s.text = log->text();
    return s;
}

TEST(SubmitArguments, UsageErrorsEndWithTheirLinesAndStatus) {
    struct Case {
        std::vector<std::string> words;
        // Text expected ahead of the usage message; empty where the usage message stands alone.
        std::string before_usage;
    } cases[] = {
        {{}, ""},
        {std::vector<std::string>(12, "job.cmd"), ""},
        {{"a.cmd", "b.cmd"}, ""},
        {{"-z", "job.cmd"}, ""},
        {{"-q"}, ""},  // no command file
        {{"-p"}, ""},
        {{"-p", "m", "-p", "n", "job.cmd"}, ""},
        {{"-p", "-q", "job.cmd"},
         "zvsubmit: 7315-848 No user_monitor_program was specified. A user_monitor_program is "
         "required with the -p option.\n"},
        {{"-s", "-p", "prog", "job.cmd"},
         "zvsubmit: 7315-038 The -p option and the -s option are not compatible.\n"},
        {{"-X"}, ""},  // nothing after -X is an error, not a success
        {{"-X", "c1"}, ""},
        {{"job.cmd", "-X", "c1", "x"}, ""},
        {{"-X", "c1", "job.cmd", "-s"}, ""},
    };
    for (const Case &c : cases) {
        std::string line;
        for (auto &w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        Scan s = scan(c.words);
        EXPECT_EQ(s.rc, 1);
        // Whole-text equality, so a missing, extra or reordered line fails too.
        EXPECT_EQ(s.text, c.before_usage + USAGE);
    }
}

TEST(SubmitArguments, TheScanTakesOptionsFilesAndClusterLists) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative monitor program comes back absolute: with /tmp as working directory both "mon"
    // and "./mon" give /tmp/mon, while /bin/mon stays as given.
    const std::string here = cwd;
    struct Case {
        std::vector<std::string> words;
        std::string file;
        std::vector<std::string> clusters;
        std::string monitor;
        // Rows give these four by position: "-qxyz" sets quiet, "-s" wait, "-P" print and a lone
        // "-" from_stdin.
        bool quiet, wait, print, from_stdin;
    } cases[] = {
        {{"-qxyz", "-s", "job.cmd"}, "job.cmd", {}, "", true, true, false, false},
        {{"-p", "./mon", "job.cmd"}, "job.cmd", {}, here + "/mon", false, false, false, false},
        {{"-p", "mon", "job.cmd"}, "job.cmd", {}, here + "/mon", false, false, false, false},
        {{"-p", "/bin/mon", "job.cmd"}, "job.cmd", {}, "/bin/mon", false, false, false, false},
        {{"-", "job.cmd"}, "job.cmd", {}, "", false, false, false, true},
        {{"-P", "job.cmd"}, "job.cmd", {}, "", false, false, true, false},
        {{"-X", "c1", "c2", "job.cmd"}, "job.cmd", {"c1", "c2"}, "", false, false, false, false},
        {{"-X", "c1", "job.cmd", "-q"}, "job.cmd", {"c1"}, "", true, false, false, false},
        {{"-X", "c1", "-"}, "", {"c1"}, "", false, false, false, true},
        {{"-X", "c1", "c2", "job.cmd", "-P", "ignored"},
         "job.cmd",
         {"c1", "c2"},
         "",
         false,
         false,
         true,
         false},
    };
    for (const Case &c : cases) {
        std::string line;
        for (auto &w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        Scan s = scan(c.words);
        // Stops the test at the first refused row, showing the logged text, since the fields mean
        // little after a failed scan.
        ASSERT_EQ(s.rc, -1) << s.text;
        EXPECT_EQ(s.text, "");
        EXPECT_EQ(s.args.command_file, c.file);
        // The last word of the -X list is the command file: "-X c1 c2 job.cmd" leaves c1 and c2
        // here.
        EXPECT_EQ(s.args.clusters, c.clusters);
        EXPECT_EQ(s.args.monitor_program, c.monitor);
        EXPECT_EQ(s.args.quiet, c.quiet);
        EXPECT_EQ(s.args.wait, c.wait);
        EXPECT_EQ(s.args.print, c.print);
        EXPECT_EQ(s.args.from_stdin, c.from_stdin);
    }
}

}  // namespace
