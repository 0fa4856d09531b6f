// The job command file: the settings each step gets, inheritance between
// steps, the script lines, the bounds and the exact first error line.
#include "lib/job/JobCommandFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/fwork/ZvError.h"
#include "lib/job/Job.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/Task.h"

namespace {

// Parses job command texts, mostly from memory, and compares what each step holds, or the exact
// error, with tables of expected strings. A parsed job goes into a holder that releases it, its
// steps are listed in order, and one lookup turns any tested keyword of a step into text. That
// lookup reads the step's first node and that node's first task, so it needs both to exist. The
// last test goes through the public file and string calls, using a temporary directory and the
// process's working directory.
const JcfSource SOURCE{"bad.cmd", "/home/u/job.cmd", "/home/u"};

// Drops the job's reference at the end of the scope, also when a fatal assertion leaves the test
// early. A null job, from a failed parse, is accepted.
struct JobHold {
    explicit JobHold(Job *j) : job(j) {}
    ~JobHold() {
        if (job != nullptr) job->rel_ref("test");
    }
    Job *job;
};

// Lists the steps in the job's own order, so index 0 is the first "queue" line. The pointers are
// borrowed: use them only while the job is held.
std::vector<Step *> steps(Job &job) {
    std::vector<Step *> out;
    Job::step_cursor_t c = nullptr;
    for (JobStep *s = job.getFirstJobStep(c); s != nullptr; s = job.getNextJobStep(c))
        out.push_back(dynamic_cast<Step *>(s));
    return out;
}

// Gives the first node only. The cursor's result is dereferenced unchecked, so the step must
// already have a node.
Node &node(Step &step) {
    UiList<Node>::cursor_t c = nullptr;
    return *step.getFirstNode(c);
}

Task &task(Step &step) {
    UiList<Task>::cursor_t c = nullptr;
    return *node(step).getFirstTask(c);
}

// What the step holds of one keyword, as text.
std::string field(Step &step, const std::string &keyword) {
    StepVars &v = step.stepVars();
    // Fetched before the keyword is looked at, so even "step_name" needs a step with a node and a
    // task.
    Task &t = task(step);
    // Written as hard, then soft; an unlimited value shows as -1.
    const auto limit = [](const ZvLimit &l) {
        return std::to_string(l.hard()) + "," + std::to_string(l.soft());
    };
    if (keyword == "step_name") return step.stepName().c_str();
    if (keyword == "dependency") return step.dependency().c_str();
    if (keyword == "job_type") return std::to_string(step.mode());
    if (keyword == "node_usage") return std::to_string(step.nodeUsage());
    // A hold is kept in two places, the step's variables and the step's flags. Both are shown so
    // that a test notices if they disagree.
    if (keyword == "hold") return std::to_string(v.hold()) + "/" + std::to_string(step.flags());
    if (keyword == "class") return v.jobClass().c_str();
    if (keyword == "group") return v.group().c_str();
    if (keyword == "account") return v.account().c_str();
    if (keyword == "initialdir") return v.initialDir().c_str();
    if (keyword == "output") return v.outputFile().c_str();
    if (keyword == "error") return v.errorFile().c_str();
    if (keyword == "input") return v.inputFile().c_str();
    if (keyword == "shell") return v.shell().c_str();
    if (keyword == "notification") return std::to_string(v.notification());
    if (keyword == "checkpoint") return std::to_string(v.checkpoint());
    if (keyword == "user_priority") return std::to_string(v.userPriority());
    if (keyword == "blocking")
        return std::to_string(v.blocking()._type) + ":" + std::to_string(v.blocking()._value);
    if (keyword == "image_size") return std::to_string(v.imageSize());
    if (keyword == "flags") return std::to_string(v.flags());
    // The limit in force and the original one are both shown; after parsing they are expected to
    // be equal.
    if (keyword == "wall_clock_limit")
        return limit(v.wallClockLimit()) + "/" + limit(v.origWallClockLimit());
    if (keyword == "data_limit") return limit(v.dataLimit());
    if (keyword == "cpu_limit") return limit(v.cpuLimit());
    if (keyword == "nofile_limit") return limit(v.nofileLimit());
    if (keyword == "node")
        return std::to_string(node(step).minInstances()) + "," +
               std::to_string(node(step).maxInstances());
    if (keyword == "requirements") return node(step).requirements().c_str();
    // Task type, the letter x, then the count: "0x1" is type 0 with one instance, not a
    // hexadecimal number.
    if (keyword == "tasks_per_node")
        return std::to_string(t.taskType()) + "x" + std::to_string(t.instances());
    if (keyword == "executable") return t.taskVars().executable().c_str();
    // Shows the raw text, then each split word in brackets, so that a wrong split is visible even
    // when the raw text is right.
    if (keyword == "arguments") {
        std::string words;
        for (const std::string &w : t.taskVars().argumentWords()) words += "[" + w + "]";
        return std::string(t.taskVars().execArgs().c_str()) + " -> " + words;
    }
    if (keyword == "resources") {
        std::string out;
        UiList<ZvResourceReq>::cursor_t c = nullptr;
        for (ZvResourceReq *r = t.getFirstResourceReq(c); r != nullptr; r = t.getNextResourceReq(c))
            out += std::string(r->name().c_str()) + "=" + std::to_string(r->amount()) + " ";
        return out;
    }
    // Without this failure, a misspelt keyword in a table would pass wherever the expected text is
    // empty.
    ADD_FAILURE() << "no field for " << keyword;
    return "";
}

// The layout is uneven on purpose of coverage: an indented directive, an upper-case keyword
// without blanks around "=", a line ending in CR LF, and a last line without a newline. The second
// step leaves out class, output and wall_clock_limit, which it must take over from the first.
const char *const TWO_STEPS =
    "#!/bin/sh\n"
    "#@ job_name = walk\n"
    "#@ class = short\n"
    "  #@ EXECUTABLE=/bin/echo\n"
    "#@ arguments = a b \"x;y\" $HOME \\\"q\n"
    "#@ output = out.txt\n"
    "#@ wall_clock_limit = 1:00,30\n"
    "#@ data_limit = 2 gb\n"
    "#@ cpu_limit = unlimited\n"
    "#@ hold = usersys\n"
    "#@ queue\r\n"
    "# a comment stays in the script\n"
    "#@ step_name = second\n"
    "#@ executable = bin/sleep\n"
    "#@ arguments = 1\n"
    "#@ dependency = (0 == 0)\n"
    "#@ node = 2,3\n"
    "#@ tasks_per_node = 4\n"
    "#@ job_type = parallel\n"
    "#@ node_usage = not_shared\n"
    "#@ resources = ConsumableCpus(2) ConsumableMemory(512)\n"
    "#@ restart = yes\n"
    "#@ queue\n"
    "echo done";

TEST(JobCommandFile, EachStepHoldsItsKeywordsAndTakesOverThoseOfTheStepBefore) {
    std::string why;
    JobHold held(parseJobCommandText(TWO_STEPS, SOURCE, why));
    ASSERT_NE(held.job, nullptr) << why;
    Job &job = *held.job;
    EXPECT_EQ(std::string(job.jobName().c_str()), "walk");
    // Directive lines are gone, while the "#!" line and the plain comment stay in order. The last
    // line gains the newline it lacked.
    EXPECT_EQ(job.script(), "#!/bin/sh\n# a comment stays in the script\necho done\n");
    const std::vector<Step *> s = steps(job);
    ASSERT_EQ(s.size(), 2u);
    // "usersys" sets both holds: both bits in the step's flags, and 3 in the variables.
    const int held_flags = Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD;
    // Worked values: "1:00,30" is 60 seconds hard and 30 soft; "2 gb" is 2 * 2^30 = 2147483648,
    // and a single value sets both limits. In the arguments, quotes group "x;y" into one word,
    // $HOME is not expanded, and an escaped quote becomes an ordinary character.
    const struct {
        int step;
        const char *keyword;
        std::string expected;
    } cases[] = {
        {0, "step_name", "0"},
        {0, "class", "short"},
        {0, "executable", "/bin/echo"},
        {0, "arguments", "a b \"x;y\" $HOME \\\"q -> [a][b][x;y][$HOME][\"q]"},
        {0, "output", "out.txt"},
        {0, "wall_clock_limit", "60,30/60,30"},
        {0, "data_limit", "2147483648,2147483648"},
        {0, "cpu_limit", "-1,-1"},
        {0, "hold", "3/" + std::to_string(held_flags)},
        {0, "initialdir", "/home/u"},
        {0, "node", "1,1"},
        {0, "tasks_per_node", "0x1"},
        {0, "job_type", "0"},
        {0, "resources", ""},
        {0, "flags", std::to_string(STEPVARS_FLAG_HX_ROTATE)},
        {1, "step_name", "second"},
        {1, "class", "short"},
        {1, "output", "out.txt"},
        {1, "wall_clock_limit", "60,30/60,30"},
        {1, "executable", "/home/u/bin/sleep"},
        {1, "arguments", "1 -> [1]"},
        {1, "dependency", "(0 == 0)"},
        {1, "node", "2,3"},
        {1, "tasks_per_node", "2x4"},
        {1, "job_type", "1"},
        {1, "node_usage", "1"},
        {1, "resources", "ConsumableCpus=2 ConsumableMemory=512 "},
        {1, "flags", std::to_string(STEPVARS_FLAG_HX_ROTATE | STEPVARS_FLAG_RESTART)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(field(*s[c.step], c.keyword), c.expected)
            << "step " << c.step << " " << c.keyword;
    // Numbers count from 0, and a step without a step_name is named by its number, hence "0"
    // above.
    EXPECT_EQ(s[0]->number(), 0);
    EXPECT_EQ(s[1]->number(), 1);
}

TEST(JobCommandFile, OneKeywordSetsItsField) {
    // Sizes for image_size are held in units of 1024 bytes: "2 mb" gives 2048, and a bare 10 stays
    // 10. "1:02:03" is 3600 + 120 + 3 = 3723 seconds. The mpich job type is checked through the
    // flags, and a priority of 0 is a valid value.
    const struct {
        const char *line;
        const char *keyword;
        const char *expected;
    } cases[] = {
        {"group = staff", "group", "staff"},
        {"account = a-1", "account", "a-1"},
        {"initialdir = work", "initialdir", "/home/u/work"},
        {"input = /dev/zero", "input", "/dev/zero"},
        {"error = err.txt", "error", "err.txt"},
        {"shell = /bin/bash", "shell", "/bin/bash"},
        {"notification = Complete", "notification", "4"},
        {"checkpoint = interval", "checkpoint", "5"},
        {"user_priority = 0", "user_priority", "0"},
        {"blocking = unlimited", "blocking", "1:0"},
        {"blocking = 8", "blocking", "2:8"},
        {"image_size = 2 mb", "image_size", "2048"},
        {"image_size = 10", "image_size", "10"},
        {"nofile_limit = 100,50", "nofile_limit", "100,50"},
        {"cpu_limit = 1:02:03", "cpu_limit", "3723,3723"},
        {"requirements = (Arch == \"x86_64\")", "requirements", "(Arch == \"x86_64\")"},
        {"job_type = mpich", "flags", "80"},
        {"hold = user", "hold", "1/16"},
    };
    for (const auto &c : cases) {
        std::string why;
        // Made anew for each row, so every job is released before the next line is parsed.
        JobHold held(
            parseJobCommandText(std::string("#@ ") + c.line + "\n#@ queue\n", SOURCE, why));
        ASSERT_NE(held.job, nullptr) << c.line << ": " << why;
        EXPECT_EQ(field(*steps(*held.job)[0], c.keyword), c.expected) << c.line;
    }
}

TEST(JobCommandFile, WithoutExecutableTheFileIsTheProgram) {
    std::string why;
    JobHold held(parseJobCommandText("#!/bin/sh\n#@ queue\necho hi\n", SOURCE, why));
    ASSERT_NE(held.job, nullptr) << why;
    Step &step = *steps(*held.job)[0];
    EXPECT_EQ(field(step, "executable"), "/home/u/job.cmd");
    // Nothing on either side of the arrow: no raw text and no words.
    EXPECT_EQ(field(step, "arguments"), " -> ");
    EXPECT_EQ(held.job->script(), "#!/bin/sh\necho hi\n");
}

// Compares the whole message, so any change of wording, quoting or line number in the parser must
// be matched here. A message has a line number when one line is at fault; a file without any
// directive, or one that is too long, is named without it.
TEST(JobCommandFile, TheFirstFaultGivesItsLineAndReason) {
    // Some rows turn on a detail. Unlimited ranks above any hard limit although it is stored as
    // -1. 9 eb is 9 * 2^60, past the top of 2^63 - 1. Keywords and resource names repeat
    // regardless of case, and the message quotes the later spelling. The text with a zero byte
    // passes its length, 18, because a plain literal would end at that byte. The last row is
    // JCF_MAX_BYTES - 8 newlines plus 9 bytes, one too many.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"#!/bin/sh\n#@ class = a\n#@ exectuable = /bin/true\n#@ queue\n",
         "bad.cmd:3: unknown keyword \"exectuable\""},
        {"echo hi\n", "bad.cmd: no \"#@ queue\" ends a step"},
        {"", "bad.cmd: no \"#@ queue\" ends a step"},
        {"#@ queue\necho\n#@ class = a\n",
         "bad.cmd:3: no \"#@ queue\" follows this step's keywords"},
        {"#@ class = a\n#@ CLASS = b\n#@ queue\n",
         "bad.cmd:2: keyword \"CLASS\" is given twice in one step"},
        {"#@ class\n#@ queue\n", "bad.cmd:1: keyword \"class\" needs \"= value\""},
        {"#@ class = \t\n#@ queue\n", "bad.cmd:1: keyword \"class\" has no value"},
        {"#@ class = a b\n#@ queue\n",
         "bad.cmd:1: keyword \"class\": \"a b\" is not a name (a letter or '_', then letters, "
         "digits, '_', '.', '-')"},
        {"#@ queue now\n", "bad.cmd:1: \"queue\" takes no value"},
        {"#@\n#@ queue\n", "bad.cmd:1: a directive without a keyword"},
        {"#@ arguments = \"a b\n#@ queue\n",
         "bad.cmd:1: keyword \"arguments\": a quote in the arguments is not closed"},
        {"#@ arguments = a\\\n#@ queue\n",
         "bad.cmd:1: keyword \"arguments\": a backslash ends the arguments"},
        {"#@ wall_clock_limit = 10,20\n#@ queue\n",
         "bad.cmd:1: keyword \"wall_clock_limit\": the soft limit \"20\" is above the hard limit "
         "\"10\""},
        {"#@ data_limit = 1 gb, unlimited\n#@ queue\n",
         "bad.cmd:1: keyword \"data_limit\": the soft limit \"unlimited\" is above the hard "
         "limit \"1 gb\""},
        {"#@ data_limit = 2 zb\n#@ queue\n",
         "bad.cmd:1: keyword \"data_limit\": \"zb\" is not a unit of size (b, kb, mb, gb, tb, pb, "
         "eb)"},
        {"#@ rss_limit = 9 eb\n#@ queue\n",
         "bad.cmd:1: keyword \"rss_limit\": \"9 eb\" is larger than 9223372036854775807 bytes"},
        {"#@ cpu_limit = 1:2:3:4\n#@ queue\n",
         "bad.cmd:1: keyword \"cpu_limit\": \"1:2:3:4\" is not a time (SECONDS, MM:SS or "
         "HH:MM:SS)"},
        {"#@ node = 3,2\n#@ queue\n",
         "bad.cmd:1: keyword \"node\": \"3,2\" is not MIN or MIN,MAX with 1 <= MIN <= MAX <= "
         "100000"},
        {"#@ user_priority = 101\n#@ queue\n",
         "bad.cmd:1: keyword \"user_priority\": \"101\" is not a number from 0 to 100"},
        {"#@ tasks_per_node = 99999999999999999999\n#@ queue\n",
         "bad.cmd:1: keyword \"tasks_per_node\": \"99999999999999999999\" is not a number from 1 "
         "to 100000"},
        {"#@ hold = maybe\n#@ queue\n",
         "bad.cmd:1: keyword \"hold\": \"maybe\" is none of user, system, usersys"},
        {"#@ resources = ConsumableMemory(2 gb)\n#@ queue\n",
         "bad.cmd:1: keyword \"resources\": the amount of ConsumableMemory is not a decimal "
         "number below 2^63"},
        {"#@ resources = a(1) A(2)\n#@ queue\n",
         "bad.cmd:1: keyword \"resources\": \"A\" is named twice"},
        {"#@ resources = cpus 2\n#@ queue\n",
         "bad.cmd:1: keyword \"resources\": \"cpus 2\" is not NAME(AMOUNT) entries separated by "
         "blanks"},
        {"#@ step_name = a\n#@ queue\n#@ step_name = a\n#@ queue\n",
         "bad.cmd:4: step name \"a\" is used by an earlier step"},
        {std::string("#@ queue\necho a\0b\n", 18), "bad.cmd:2: holds a zero byte"},
        {"#@ queue\n" + std::string(JCF_MAX_LINE + 1, 'x') + "\n",
         "bad.cmd:2: longer than 4096 bytes"},
        {std::string(JCF_MAX_BYTES - 8, '\n') + "#@ queue\n", "bad.cmd: longer than 1048576 bytes"},
    };
    for (const auto &c : cases) {
        std::string why;
        Job *job = parseJobCommandText(c.text, SOURCE, why);
        EXPECT_EQ(job, nullptr) << c.error;
        EXPECT_EQ(why, c.error);
        // Reached with a job only when a row wrongly parses; releasing it lets the remaining rows
        // run.
        if (job != nullptr) job->rel_ref("test");
    }
}

// Pairs with the error table: each bound is inclusive, so the exact size must parse and one more
// must fail.
TEST(JobCommandFile, TheBoundsThemselvesAreTaken) {
    std::string why;
    const std::string longest = "#@ queue\n" + std::string(JCF_MAX_LINE, 'x') + "\n";
    JobHold line(parseJobCommandText(longest, SOURCE, why));
    EXPECT_NE(line.job, nullptr) << why;
    // The "queue" line with its newline is 9 bytes, which brings the text to exactly
    // JCF_MAX_BYTES.
    const std::string largest = std::string(JCF_MAX_BYTES - 9, '\n') + "#@ queue\n";
    JobHold bytes(parseJobCommandText(largest, SOURCE, why));
    EXPECT_NE(bytes.job, nullptr) << why;

    std::string args = "#@ arguments =";
    for (size_t i = 0; i < JCF_MAX_ARGS; i++) args += " a";
    JobHold most(parseJobCommandText(args + "\n#@ queue\n", SOURCE, why));
    EXPECT_NE(most.job, nullptr) << why;
    // One argument beyond the bound. The result is expected to be null, so there is nothing to
    // hold.
    EXPECT_EQ(parseJobCommandText(args + " a\n#@ queue\n", SOURCE, why), nullptr);
    EXPECT_EQ(why, "bad.cmd:1: keyword \"arguments\": more than 256 arguments");

    std::string queues;
    // A bare "queue" line makes a step by itself. 65536 lines of 9 bytes are 589824 bytes, below
    // the bound on the text, so the next line fails on the number of steps and not on the size.
    for (int i = 0; i < JCF_MAX_STEPS; i++) queues += "#@ queue\n";
    JobHold all(parseJobCommandText(queues, SOURCE, why));
    ASSERT_NE(all.job, nullptr) << why;
    EXPECT_EQ(all.job->stepCount(), JCF_MAX_STEPS);
    EXPECT_EQ(parseJobCommandText(queues + "#@ queue\n", SOURCE, why), nullptr);
    EXPECT_EQ(why, "bad.cmd:65537: more than 65536 steps");
}

// A file of its own in a directory of its own, removed afterwards.
class JobCommandFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/zvjcf.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // The working directory belongs to the whole process, so it is put back before the
        // directory is removed; otherwise later tests would run in a directory that is gone. An
        // empty cwd means the test never recorded one.
        if (!cwd.empty()) {
            EXPECT_EQ(chdir(cwd.c_str()), 0);
        }
        std::filesystem::remove_all(dir);
    }
    std::string write(const std::string &name, const std::string &text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    }
    std::string dir;
    std::string cwd;
};

TEST_F(JobCommandFileOnDisk, AFileIsReadAsItsUserAndNamedInItsErrors) {
    write("walk.cmd", "#@ executable = /bin/true\n#@ queue\n#@ queue\n");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // Recorded before the change of directory, so that TearDown can go back however the test ends.
    cwd = here;
    ASSERT_EQ(chdir(dir.c_str()), 0);

    Job *job = nullptr;
    ZvError *err = nullptr;
    // Given by a relative name, so the file is found through the working directory, which also
    // becomes the steps' initialdir below.
    ASSERT_EQ(zv_parse_file(nullptr, "walk.cmd", &job, 9, 0, &err), 0);
    ASSERT_NE(job, nullptr);
    JobHold held(job);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(job->stepCount(), 2);
    EXPECT_EQ(job->credential().uid(), getuid());
    EXPECT_EQ(job->credential().gid(), getgid());
    EXPECT_FALSE(job->submitHost().length() == 0);
    EXPECT_EQ(field(*steps(*job)[0], "initialdir"), dir);

    // The holder keeps its own pointer to the first job, so this variable can be used again.
    job = nullptr;
    ASSERT_EQ(zv_parse_string(nullptr, "#@ class = a\n#@ queue\n", &job, 9, 0, &err), 0);
    JobHold text(job);
    // A text has no file behind it, so no path can stand in for the missing executable.
    EXPECT_EQ(field(*steps(*job)[0], "executable"), "");

    const struct {
        std::string file;
        std::string error;
    } cases[] = {
        {"nosuch.cmd", "nosuch.cmd: cannot open: No such file or directory"},
        {".", ".: not a regular file"},
        {write("bad.cmd", "#@ queue\n#@ exectuable = /bin/true\n#@ queue\n"),
         dir + "/bad.cmd:2: unknown keyword \"exectuable\""},
    };
    for (const auto &c : cases) {
        // Starts as a non-null pointer that is never followed, so the check for null below proves
        // that a failed call clears the caller's job.
        job = reinterpret_cast<Job *>(&err);
        err = nullptr;
        EXPECT_EQ(zv_parse_file(nullptr, c.file.c_str(), &job, 9, 0, &err), -1);
        EXPECT_EQ(job, nullptr);
        ASSERT_NE(err, nullptr) << c.file;
        // The caller owns the error object; this deletes it at the end of each round.
        std::unique_ptr<ZvError> owned(err);
        EXPECT_EQ(std::string(err->text().c_str()), c.error);
    }
}

}  // namespace
