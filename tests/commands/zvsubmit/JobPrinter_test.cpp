// The job printer's lines for a two-step job, against the expected text
// (addresses masked).
#include "commands/zvsubmit/JobPrinter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "lib/job/JobCommandFile.h"

namespace {

// A two-step job is parsed from this command text, completed by hand with hosts, number, owner and
// an adapter, and printed through print_job. The expected text is put together from constants for
// what does not vary and from helper functions for what differs between the steps. The helpers
// must be joined in printing order, because the banner line that opens a block and the one that
// closes it can come from different pieces. A second, minimal job covers a step without flags.
const char *const TWO_STEPS =
    "#@ job_name = walk\n"
    "#@ class = short\n"
    "#@ executable = /opt/none/echo\n"
    "#@ arguments = a \"b c\"\n"
    "#@ output = out.txt\n"
    "#@ wall_clock_limit = 1:00,30\n"
    "#@ hold = user\n"
    "#@ checkpoint = yes\n"
    "#@ restart_on_same_nodes = yes\n"
    "#@ queue\n"
    "#@ step_name = second\n"
    "#@ hold = usersys\n"
    "#@ blocking = unlimited\n"
    "#@ dependency = (0 == 0)\n"
    "#@ node = 2,3\n"
    "#@ requirements = (Arch == \"x86_64\")\n"
    "#@ tasks_per_node = 4\n"
    "#@ job_type = parallel\n"
    "#@ node_usage = slice_not_shared\n"
    "#@ executable = run\n"
    "#@ queue\n";

// Gives the text print_job writes to standard output, with each address replaced by ADDR, since
// addresses change from run to run.
std::string printed(Job *job) {
    std::ostringstream out;
    // Standard output is pointed at a local buffer for the call. The old buffer has to be put back
    // before this function returns, or std::cout would be left with a destroyed one.
    std::streambuf *before = std::cout.rdbuf(out.rdbuf());
    EXPECT_EQ(print_job(job), 0);
    std::cout.rdbuf(before);
    return std::regex_replace(out.str(), std::regex("0x[0-9a-f]+"), "ADDR");
}

// Both steps share this text, though the class, output file, checkpoint and restart keywords are
// given for the first step alone: the second step takes over what it does not set again. TRUE is
// padded with a space to the width of FALSE in most lines, so the trailing space matters.
const char *const STEP_VARS_HEAD =
    "---------- print_stepvars   ----------\n"
    "StepVars::                :ADDR\n"
    "StepVars::disk            :0\n"
    "StepVars::imageSize       :0\n"
    "StepVars::userPriority    :50\n"
    "StepVars::account         :\n"
    "StepVars::comment         :\n"
    "StepVars::group           :\n"
    "StepVars::jobClass        :short\n"
    "StepVars::shell           :\n"
    "StepVars::initialDir      :/home/u\n"
    "StepVars::inputFile       :\n"
    "StepVars::outputFile      :out.txt\n"
    "StepVars::errorFile       :\n"
    "Stepvars::startdate       :Thu Jan  1 00:00:00 1970\n"
    "StepVars::checkpoint      :CHECKPOINT_YES\n"
    "StepVars::ckptDir         :\n"
    "StepVars::ckptExecuteDir  :\n"
    "StepVars::ckptExecDirSrc  :NOT_SET\n"
    "StepVars::ckptFile        :\n"
    "StepVars::restart_from_ckpt::FALSE\n"
    "StepVars::restart_on_same_nodes::TRUE \n";

// Only hold and blocking differ between the two steps. A limit that was not set prints as -1 for
// both values. The clock limit "1:00,30" gives the hard value first: 1:00 is 60 seconds, so H =
// 60, and S = 30.
std::string stepVarsTail(const char *hold, const char *blocking) {
    return std::string("StepVars::hold            :") + hold +
           "\n"
           "StepVars::notification    :NOTIFY_NEVER\n"
           "StepVars::notifyUser      :\n"
           "StepVars::restart         :NO\n"
           "StepVars::cluster_option  :\n"
           "StepVars::ckptTimeLimit   : S = -1  H = -1\n"
           "StepVars::coreLimit       : S = -1  H = -1\n"
           "StepVars::cpuLimit        : S = -1  H = -1\n"
           "StepVars::dataLimit       : S = -1  H = -1\n"
           "StepVars::asLimit         : S = -1  H = -1\n"
           "StepVars::nprocLimit      : S = -1  H = -1\n"
           "StepVars::memlockLimit    : S = -1  H = -1\n"
           "StepVars::locksLimit      : S = -1  H = -1\n"
           "StepVars::nofileLimit     : S = -1  H = -1\n"
           "StepVars::fileLimit       : S = -1  H = -1\n"
           "StepVars::rssLimit        : S = -1  H = -1\n"
           "StepVars::stackLimit      : S = -1  H = -1\n"
           "StepVars::stepCpuLimit    : S = -1  H = -1\n"
           "StepVars::wallClockLimit  : S = 30  H = 60\n"
           "StepVars::machine_order   :MACHPRIO\n"
           "StepVars::blocking        :" +
           blocking +
           "\n"
           "StepVars::hxRequirements  :\n"
           "StepVars::hxNodeConfiguration :\n"
           "---------- print_envref     ----------\n"
           "StepVars::EnvRef          :ADDR\n"
           "EnvRef::Vector<string>    :0\n"
           "---------- print_envref     ----------\n"
           "---------- print_stepvars   ----------\n";
}

// Opens the print_job block without closing it; the closing banner is added at the very end of the
// expected text, after both steps. The zero times print as the start of 1970, which holds only
// with the time zone set to UTC.
const char *const EXPECTED_HEAD =
    "---------- print_job        ----------\n"
    "Job::                     :ADDR\n"
    "Job::number               :12\n"
    "Job::name()               :walk\n"
    "Job::scheddHost           :h1\n"
    "Job::submitHost           :h2\n"
    "Job::queued               :Thu Jan  1 00:00:00 1970\n"
    "Job::completed            :Thu Jan  1 00:00:00 1970\n"
    "Job::isBatch              :TRUE \n"
    "Job::isInteractive        :FALSE\n"
    "---------- print_credential ----------\n"
    "Credential::              :ADDR\n"
    "Credential::uname         :alice\n"
    "Credential::uid           :1001\n"
    "Credential::gname         :staff\n"
    "Credential::gid           :50\n"
    "Credential::afsToken      :0\n"
    "Credential::dce_env       :0\n"
    "---------- print_credential ----------\n"
    "---------- print_environment ---------\n"
    "Job::Environment          :0\n"
    "Job::Environment          :0\n"
    "---------- print_environment ---------\n"
    "---------- print_steplist   ----------\n"
    "StepList::                :ADDR\n"
    "StepList::stepCount       :2\n"
    "StepList::jobstep         :ADDR\n"
    "StepList::jobstep         :ADDR\n"
    "---------- print_steplist   ----------\n"
    "Job::stepCount            :2\n";

// Builds the start of a step's block, up to the empty line before its flags; the banner that
// closes the block comes from nodeBlock. The sharing text and the shared number describe the same
// setting and must agree: 0 goes with SHARED, 3 with a not-shared step and 4 with
// SLICE_NOT_SHARED. The lines for the two step-level settings are fixed at FALSE, so other values
// do not fit this helper.
std::string stepHead(const char *name, int number, const char *mode, bool parallel,
                     const char *dependency, const char *sharing, int shared) {
    // Adds the space after TRUE that the printed lines have, making both words five characters
    // wide.
    const auto t = [](bool b) { return std::string(b ? "TRUE " : "FALSE"); };
    return std::string(
               "---------- print_step       ----------\n"
               "Step::                    :ADDR\n"
               "Step::name                :") +
           name + "\nStep::number              :" + std::to_string(number) +
           "\nStep::mode                :" + mode + "\nStep::isSerial            :" + t(!parallel) +
           "\nStep::isParallel          :" + t(parallel) +
           "\n"
           "Step::isHalvex            :FALSE\n"
           "Step::isPVM               :FALSE\n"
           "Step::isNQS               :FALSE\n"
           "Step::dependency          :" +
           dependency +
           "\n"
           "Step::prio - JCL          :50\n"
           "Step::userSysprio         :0\n"
           "Step::groupSysprio        :0\n"
           "Step::classSysprio        :0\n"
           "Step::sysprio             :0\n"
           "Step::tracker             :\n"
           "Step::trackerArgs         :\n"
           "Step::umask               :\n"
           "Step::node_topology       :none\n"
           "Step::island_count        :1,1\n"
           "Step::sharing             :" +
           sharing + "\nStep::isShared            :" + t(shared == 0) +
           "\nStep::isSharedStep        :FALSE\n"
           "Step::isNotSharedStep     :FALSE\n"
           "Step::isNotShared         :" +
           t(shared == 3) + "\nStep::isSliceNotShared    :" + t(shared == 4) + "\n\n";
}

// Builds the one node of a step with its one task, then closes the task, node and step blocks from
// the inside out. It must therefore be the last piece of each step. base and path are the two
// halves of exe: "/opt/none/echo" gives "echo" and "/opt/none".
std::string nodeBlock(int min, int max, const char *requirements, const char *type, int tasks,
                      const char *exe, const char *args, const char *base, const char *path) {
    return std::string(
               "Step::nodeCount           :1\n"
               "---------- print_node       ----------\n"
               "Node::                    :ADDR\n"
               "Node::name                :\n"
               "Node::minInstances        :") +
           std::to_string(min) + "\nNode::maxInstances        :" + std::to_string(max) +
           "\nNode::preferences         :\n"
           "Node::requirements        :" +
           requirements +
           "\n"
           "Node::taskCount           :1\n"
           "---------- print_task       ----------\n"
           "Task::                    :ADDR\n"
           "Task::isMaster            :FALSE\n"
           "Task::parallelType        :" +
           type + "\nTask::numTasks            :" + std::to_string(tasks) +
           "\n"
           "---------- print_taskvars   ----------\n"
           "TaskVars::                :ADDR\n"
           "TaskVars::executable      :" +
           exe + "\nTaskVars::execArgs        :" + args + "\nTaskVars::execBase        :" + base +
           "\nTaskVars::execPath        :" + path +
           "\n"
           "TaskVars::taskExec..      :\n"
           "TaskVars::taskExecArgs    :\n"
           "TaskVars::taskExecBase    :\n"
           "TaskVars::taskExecPath    :\n"
           "TaskVars::execSize        :0\n"
           "---------- print_taskvars   ----------\n"
           "---------- print_task       ----------\n"
           "---------- print_node       ----------\n"
           "---------- print_step       ----------\n";
}

// The two steps differ where the command file sets a keyword again. The second has "node = 2,3",
// which gives 2 and 3 as its instances, and 4 tasks per node; the first falls back to one of each.
// The arguments are given once and appear in both.
TEST(JobPrinter, ATwoStepJobPrintsEachStepsBlocksInsideItsStepBlock) {
    // The expected dates are written for UTC, and tzset makes the change take effect before
    // anything is formatted.
    setenv("TZ", "UTC", 1);
    tzset();
    std::string why;
    // The last source field is the directory of the job: it becomes the initial directory and
    // turns the second step's relative "run" into "/home/u/run".
    Job *job =
        parseJobCommandText(TWO_STEPS, JcfSource{"walk.cmd", "/home/u/walk.cmd", "/home/u"}, why);
    ASSERT_NE(job, nullptr) << why;
    // From here to the group, values that the command text does not carry are filled in, so that
    // the head of the listing does not depend on the machine or the user running the test.
    job->scheddHost("h1");
    job->submitHost("h2");
    job->number(12);
    job->credential().user("alice", 1001);
    job->credential().group("staff", 50);
    Job::step_cursor_t c = nullptr;
    auto *first = dynamic_cast<Step *>(job->getFirstJobStep(c));
    ASSERT_NE(first, nullptr);
    // The flag is added to those already there, so the user hold from "hold = user" is still
    // printed, ahead of IMMEDIATE.
    first->flags(first->flags() | Step::FLAG_IMMEDIATE);
    // Only the first step gets an adapter, so the second step's text goes straight from its flags
    // to its variables with no adapter block.
    auto *adapter = new AdapterReq;
    adapter->name = "ib0";
    adapter->comm = "MPI";
    adapter->subsystem = AdapterReq::US;
    adapter->sharing = AdapterReq::NOT_SHARED;
    adapter->instances = 2;
    first->addAdapterReq(adapter);

    // The pieces follow the printing order within a step: head, flags, an empty line, adapters,
    // variables, node. The unnamed first step prints its number, "0", as its name. The second
    // step's "usersys" hold gives two flag lines, the system hold before the user hold.
    const std::string expected =
        std::string(EXPECTED_HEAD) + stepHead("0", 0, "SERIAL", false, "", "SHARED", 0) +
        "Step::flags()             :USER_HOLD\n"
        "Step::flags()             :IMMEDIATE\n"
        "\n"
        "---------- print_adapter    ----------\n"
        "AdapterReq::              :ADDR\n"
        "AdapterReq::name          :ib0\n"
        "AdapterReq::comm          :MPI\n"
        "AdapterReq::sharing       :NOT_SHARED\n"
        "AdapterReq::isSHARED      :FALSE\n"
        "AdapterReq::isSTEP_SHARED :FALSE\n"
        "AdapterReq::isNOT_SHARED  :TRUE \n"
        "AdapterReq::subsystem     :US\n"
        "AdapterReq::isIP          :FALSE\n"
        "AdapterReq::isUS          :TRUE\n"
        "AdapterReq::comm_level    :\n"
        "AdapterReq::instances     :2\n"
        "---------- print_adapter    ----------\n" +
        STEP_VARS_HEAD + stepVarsTail("USER_HOLD", "UNSPECIFIED") +
        nodeBlock(1, 1, "", "UNSPECIFIED", 1, "/opt/none/echo", "a \"b c\"", "echo", "/opt/none") +
        stepHead("second", 1, "PARALLEL", true, "(0 == 0)", "SLICE_NOT_SHARED", 4) +
        "Step::flags()             :SYSTEM_HOLD\n"
        "Step::flags()             :USER_HOLD\n"
        "\n" +
        STEP_VARS_HEAD + stepVarsTail("USERSYS_HOLD", "UNLIMITED") +
        nodeBlock(2, 3, "(Arch == \"x86_64\")", "PARALLEL", 4, "/home/u/run", "a \"b c\"", "run",
                  "/home/u") +
        "---------- print_job        ----------\n";
    // The whole text is compared at once, so a line added, dropped or moved anywhere in the
    // printer fails here and needs the matching piece changed.
    EXPECT_EQ(printed(job), expected);
    job->rel_ref("test");
}

// One empty line ends the head of the step and another ends the list of flags. With no flag lines
// between them they meet, which gives three newlines after the last FALSE.
TEST(JobPrinter, AStepWithoutFlagsPrintsTwoEmptyLinesInARow) {
    std::string why;
    Job *job = parseJobCommandText("#@ queue\n", JcfSource{"a.cmd", "/a.cmd", "/"}, why);
    ASSERT_NE(job, nullptr) << why;
    // Looks for this part alone, which reaches up to the next banner so that an extra line between
    // the two would be noticed; the rest of the listing is left to the test above.
    EXPECT_NE(printed(job).find("Step::isSliceNotShared    :FALSE\n\n\n"
                                "---------- print_stepvars   ----------\n"),
              std::string::npos);
    job->rel_ref("test");
}

}  // namespace
