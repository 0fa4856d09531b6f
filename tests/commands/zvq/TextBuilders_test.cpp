// The job queue tool's listing text builders.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/ZvqState.h"
#include "commands/zvq/ZvqTextBuilders.h"
#include "lib/config/ZvNetworkUsage.h"
#include "lib/job/Step.h"
#include "tests/support/LogCapture.h"

namespace {

// What the builder prints, with and without the catalogue (whose texts are
// the default texts).
template <class F>
std::string printed(F print) {
    // Holds the text of the first pass, without the catalogue, which the second pass is compared
    // with and which the caller gets back.
    std::string without;
    for (bool catalogue : {false, true}) {
        // A fresh capture for each pass keeps the two texts apart and drops the opened catalogue
        // afterwards.
        LogCapture log;
        if (catalogue) log->openCatalog(ZVQ_CATALOG_DIR "/zorva.cat");
        // The callback runs twice, so it must print the same text both times; a result it assigns
        // is the one from the second run.
        print();
        if (!catalogue)
            without = log->text();
        else
            EXPECT_EQ(log->text(), without) << "with the catalogue";
    }
    return without;
}

// The three widths are the whole column, the host part and the number part, and a cut part ends in
// "-". With 24, 18 and 5 and both parts too long, 17 letters and "-", a dot, then "1234-" make 18
// + 1 + 5 = 24. When one part is short the other takes the room it leaves: ".7.0" needs 4, so the
// host gets 20. A host name loses its domain, but a numeric address stays whole.
TEST(TextBuilders, TheStepIdentifierFitsItsColumn) {
    const std::string host25 = "abcdefghijklmnopqrstuvwxy";
    const struct {
        const char *name;
        std::string host;
        int cluster, proc;
        int widths[3];
        int wide;
        std::string id;
    } cases[] = {
        {"fits", "short.example.com", 12, 0, {24, 18, 5}, 0, "short.12.0"},
        {"both too long",
         host25 + ".example.com",
         12345,
         0,
         {24, 18, 5},
         0,
         "abcdefghijklmnopq-.1234-"},
        {"the host too long",
         std::string(22, 'h'),
         7,
         0,
         {24, 18, 5},
         0,
         std::string(19, 'h') + "-.7.0"},
        {"the number too long",
         std::string(12, 'n'),
         1234567890,
         12,
         {24, 18, 5},
         0,
         std::string(12, 'n') + ".1234567890-"},
        {"the extended widths", host25, 12345, 0, {17, 12, 4}, 0, "abcdefghijk-.123-"},
        {"with -W", host25, 12345, 0, {24, 18, 5}, 1, host25 + ".12345.0"},
        {"an address", "127.0.0.1", 5, 0, {24, 18, 5}, 0, "127.0.0.1.5.0"},
        {"no host", "", 1, 0, {24, 18, 5}, 0, ".1.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZVQ_STEP step{};
        // The record takes a writable pointer, so each case works on its own copy, which has to
        // outlive the call; an empty host is passed as a null pointer.
        std::string host = c.host;
        step.id.from_host = c.host.empty() ? nullptr : host.data();
        step.id.cluster = c.cluster;
        step.id.proc = c.proc;
        // This is a global switch that turns shortening off. It is put back to 0 right after the
        // call so that the next case starts with shortening on.
        W_option = c.wide;
        std::string id = CreateIdString(&step, c.widths[0], c.widths[1], c.widths[2]);
        W_option = 0;
        EXPECT_EQ(id, c.id);
        // A shortened identifier is exactly the column's width.
        if (id.size() > static_cast<size_t>(c.widths[0]) - 1 && !c.wide) {
            // Identifiers below the width are left as they are, so the check covers those that
            // fill the column or were cut to it.
            EXPECT_EQ(id.size(), static_cast<size_t>(c.widths[0]));
        }
    }
}

// Covers the limit and the copy of shortened texts, then the time format under a fixed time zone.
TEST(TextBuilders, TruncatedTextsAndTimes) {
    const char *text = "abcdef";
    // This compares pointers, not characters: a text of 6 under a limit of 7 comes back as the
    // caller's own pointer. At a limit of 6 the characters are the same but the pointer differs,
    // so a length equal to the limit already takes the copying path.
    EXPECT_EQ(trunc_string(text, 7), text);
    EXPECT_STREQ(trunc_string(text, 6), "abcdef");
    EXPECT_NE(trunc_string(text, 6), text);
    EXPECT_STREQ(trunc_string(text, 2), "ab");
    EXPECT_STREQ(trunc_string(text, 0), "");
    std::string huge(5000, 'z');
    // The result is capped at 4095 characters even though the limit asked for is 4500.
    EXPECT_EQ(std::string(trunc_string(huge.c_str(), 4500)), std::string(4095, 'z'));

    const char *tz = getenv("TZ");
    // The value is copied because setenv may invalidate the pointer getenv returned; the pointer
    // itself is used later just to tell an unset variable from an empty one.
    std::string saved = tz != nullptr ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // A second argument of 1 adds the year; 0 and 2 both leave it out. The seconds, 20 here, are
    // not shown.
    EXPECT_STREQ(CreateTimeString(1700000000, 1), "11/14/2023 22:13");
    EXPECT_STREQ(CreateTimeString(1700000000, 0), "11/14 22:13");
    EXPECT_STREQ(CreateTimeString(0, 2), "01/01 00:00");
    if (tz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The microseconds 600000 + 500001 = 1100001 pass one million, so the total takes a second over:
// 3661 + 2 + 1 = 3664 seconds, printed as 01:01:04.100001. The negative count shows that the
// fields print as signed numbers.
TEST(TextBuilders, UsageLinesCarryASecond) {
    rusage64 u{};
    u.ru_utime = {3661, 600000};
    u.ru_stime = {2, 500001};
    u.ru_maxrss = 1 << 20;
    u.ru_nivcsw = -3;
    std::string step = printed([&] { display_rusage_step(u); });
    EXPECT_EQ(step.substr(0, step.find("        Step maxrss")),
              "     Step User Time: 01:01:01.600000\n"
              "   Step System Time: 00:00:02.500001\n"
              "    Step Total Time: 01:01:04.100001\n");
    EXPECT_NE(step.find("        Step maxrss: 1048576\n         Step ixrss: 0\n"),
              std::string::npos);
    const std::string last = "        Step nivcsw: -3\n";
    EXPECT_EQ(step.substr(step.size() - last.size()), last);
    std::string starter = printed([&] { display_rusage_starter(u); });
    // The first line is 37 characters long with its newline: a label of 21, a time of 15 and the
    // line end.
    EXPECT_EQ(starter.substr(0, 37), "  Starter User Time: 01:01:01.600000\n");
    EXPECT_NE(
        starter.find("\n Starter Total Time: 01:01:04.100001\n     Starter maxrss: 1048576\n"),
        std::string::npos);
    const std::string starter_last = "     Starter nivcsw: -3\n";
    EXPECT_EQ(starter.substr(starter.size() - starter_last.size()), starter_last);
}

// The text is replaced, not appended to: "old" is gone even when the step has no usages. Each
// usage becomes one entry ending in a comma and newline, in insertion order, and entries after the
// first are indented by 21 spaces to line up under it.
TEST(TextBuilders, NetworkUsagesOneALine) {
    Step *step = Step::createNew();
    step->get_ref("test");
    string out("old");
    FormatNetworkUsage(step, out);
    EXPECT_STREQ(out.c_str(), "");
    SimpleVector<ZvNetworkUsage *> usages(0, 5);
    auto *first = new ZvNetworkUsage;
    // An identifier too large for 32 bits, so narrowing it anywhere on the way to the text would
    // show.
    first->setNetworkId(1234567890123ULL);
    first->setInstances(2);
    first->setProtocols("MPI");
    first->setNumberOfWindows(4);
    first->setAdapterMemory(64);
    first->setImmediateSendBuffers(1);
    first->setCollectiveGroups(3);
    first->setEndPoints(5);
    auto *second = new ZvNetworkUsage;
    // This special identifier prints as -1. The fields not set on this usage show their defaults:
    // one instance, and zero for the windows, memory and other counts.
    second->setNetworkId(ZvNetworkUsage::BY_NETWORK_TYPE);
    second->setSubsystem(ZvNetworkUsage::IP);
    second->setProtocols("LAPI");
    usages.insert(first);
    usages.insert(second);
    step->addNetworkUsages(usages);
    FormatNetworkUsage(step, out);
    EXPECT_EQ(std::string(out.c_str()), "1234567890123(2,MPI,US,4,64,1,3,5),\n" +
                                            std::string(21, ' ') + "-1(1,LAPI,IP,0,0,0,0,0),\n");
    step->rel_ref("test");
}

// FormatCpuList appends to what is there and puts a comma before each entry, so "x" becomes
// "x,0-3,8". FormatTaskInstance builds on that, which is why its text has ":," when there are CPUs
// and ends in ":" when there are none. A machine name of 48 characters fits; one of 49 keeps 47
// and gains "-", so it is 48 again.
TEST(TextBuilders, CpuListsAndTaskInstances) {
    char a[] = "0-3", b[] = "8";
    ZVQ_TASK_CPU one{a}, two{b};
    ZVQ_TASK_CPU *cpus[] = {&one, &two, nullptr};
    string out("x");
    // A count of zero leaves the text untouched although the array holds entries, so the count
    // decides how much is listed.
    FormatCpuList(cpus, 0, out);
    EXPECT_STREQ(out.c_str(), "x");
    FormatCpuList(cpus, 2, out);
    EXPECT_STREQ(out.c_str(), "x,0-3,8");

    EXPECT_STREQ(FormatTaskInstance(nullptr), "");
    const std::string n48(48, 'm'), n49(std::string(49, 'm') + ".example.com");
    const struct {
        const char *name;
        const char *machine;  // null: no machine record
        int cpu_count;
        std::string text;
    } cases[] = {
        {"no machine", nullptr, 0, "null:3:"},
        {"an empty name", "", 2, "null:3:,0-3,8"},
        {"a name with its domain", "node1.example.com", 2, "node1:3:,0-3,8"},
        {"48 characters", n48.c_str(), 1, n48 + ":3:,0-3"},
        {"49 characters", n49.c_str(), 0, std::string(47, 'm') + "-:3:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The machine record points into this string, so it is declared in the loop body and lives
        // until the instance has been formatted.
        std::string name = c.machine != nullptr ? c.machine : "";
        ZVQ_MACH m{};
        m.name = name.data();
        ZVQ_TASK_INST inst{};
        inst.id = 3;
        inst.machine = c.machine != nullptr ? &m : nullptr;
        inst.task_cpu = cpus;
        inst.task_cpu_count = c.cpu_count;
        EXPECT_EQ(FormatTaskInstance(&inst), c.text);
    }
}

// The status and flags of the listed step stay the same throughout; what switches the notice on is
// the modify hold of the library step it points to. The return value says whether the notice was
// printed: 1 if so, otherwise 0.
TEST(TextBuilders, TheConsumableHoldNoticeOnlyInModifyHold) {
    MyName = "zvq";
    Step *library = Step::createNew();
    library->get_ref("test");
    ZVQ_STEP step{};
    step.status = 0;
    step.flags = 8;
    step.step_obj = library;
    // Starts at a value that neither outcome gives, so a result that was never assigned would fail
    // the check.
    int result = -1;
    EXPECT_EQ(printed([&] { result = PrintConsResModifyHold(&step); }), "");
    EXPECT_EQ(result, 0);
    library->setModifyHold();
    EXPECT_EQ(printed([&] { result = PrintConsResModifyHold(&step); }),
              "The status of job step is : System Hold\n\n"
              "The ENFORCE_RESOURCE_SUBMISSION keyword is true. \n"
              "This job step does not have the required consumable resources defined in either "
              "the\nresources or node_resources job command file keywords.\n\n"
              "Issue the zvmodify -k command to define the required consumable resources for "
              "those keywords.\n\n");
    EXPECT_EQ(result, 1);
    // Without a library step there is no hold to ask about, and the answer is 0.
    step.step_obj = nullptr;
    EXPECT_EQ(PrintConsResModifyHold(&step), 0);
    library->rel_ref("test");
}

// The tree display reads its machines and its fan-out from globals, so this fixture fills them for
// each test and empties them afterwards. The list holds pointers into the fixture's own records.
class HostTree : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the global list never keeps pointers to records
    // that are gone.
    void TearDown() override {
        step_all_machines.clear();
        hic_fan_out = 0;
    }
    // Machines m0 .. m(n-1), each "RUNNING" but where states says otherwise.
    void machines(int n, std::vector<const char *> states = {}) {
        names.clear();
        records.assign(static_cast<size_t>(n), ZVQ_MACH{});
        // The names are all in place before the next loop takes pointers to them: growing the
        // vector moves the strings, and a short string's characters move with it.
        for (int i = 0; i < n; i++) names.push_back("m" + std::to_string(i));
        for (int i = 0; i < n; i++) {
            records[i].name = names[i].data();
            // Machines beyond the end of states get "RUNNING", while a null inside states is
            // passed on as a null status.
            records[i].status =
                const_cast<char *>(i < static_cast<int>(states.size()) ? states[i] : "RUNNING");
            step_all_machines.insert(&records[i]);
        }
    }
    // The machines in the order the tree lists them.
    static std::string order(const std::string &text) {
        std::string seen;
        // Looks for the four-space indent followed by "m" and takes the digits up to the colon, so
        // "    m10:RUNNING" adds "10 ". Title lines have no such indent and are skipped.
        for (size_t at = text.find("    m"); at != std::string::npos;
             at = text.find("    m", at + 1))
            seen += text.substr(at + 5, text.find(':', at) - at - 5) + " ";
        return seen;
    }
    std::vector<std::string> names;
    std::vector<ZVQ_MACH> records;
};

// The expected orders fit a tree in which the distance between a machine and its children grows by
// the fan-out at each level. With 10 machines and a fan-out of 3, machine 0 leads to 1, 2 and 3,
// and 4 and 7 are listed under 1 before 2 comes. A fan-out of 1 gives a chain, 0 lists the first
// machine alone, and a huge one puts the rest directly below the first.
TEST_F(HostTree, IsThePreorderWalkOfTheFanOutTree) {
    const struct {
        int machines;
        int fan_out;
        const char *order;
    } cases[] = {
        {5, 2, "0 1 3 2 4 "}, {1, 2, "0 "}, {10, 3, "0 1 4 7 2 5 8 3 6 9 "},
        {4, 1, "0 1 2 3 "},   {3, 0, "0 "}, {6, 1000000, "0 1 2 3 4 5 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.machines) + " machines, fan-out " +
                     std::to_string(c.fan_out));
        // The list is emptied before machines() rebuilds the records its old entries point to; it
        // also only adds entries, so the previous case's machines would stay.
        step_all_machines.clear();
        machines(c.machines);
        hic_fan_out = c.fan_out;
        EXPECT_EQ(order(printed([] { DisplayStepHTreePreorder(0, 0, 1, nullptr); })), c.order);
    }
}

// Without a cluster name the title is underlined and followed by an empty line; with one, an empty
// line comes first and there is no underline. A null status leaves nothing after the colon.
TEST_F(HostTree, TitlesAndStates) {
    machines(3, {"SOME_RUNNING", nullptr, "IDLE"});
    hic_fan_out = 2;
    EXPECT_EQ(printed([] { DisplayStepHTreePreorder(0, 0, 1, nullptr); }),
              "Job Step Status on Allocated Hosts \n----------------------------------\n\n"
              "    m0:RUNNING\n    m1:\n    m2:IDLE\n");
    EXPECT_EQ(printed([] { DisplayStepHTreePreorder(0, 0, 1, "c2"); }),
              "\nJob Step Status on Allocated Hosts, from cluster c2\n"
              "    m0:RUNNING\n    m1:\n    m2:IDLE\n");
    // A starting index equal to the number of machines is past the end, and then not even the
    // title is printed. The same holds for index 0 of an empty list.
    EXPECT_EQ(printed([] { DisplayStepHTreePreorder(3, 0, 1, nullptr); }), "");
    step_all_machines.clear();
    EXPECT_EQ(printed([] { DisplayStepHTreePreorder(0, 0, 1, nullptr); }), "");
}

}  // namespace
