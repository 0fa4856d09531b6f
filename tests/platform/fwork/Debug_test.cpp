/*
 * Sends debug lines through the process's default printer, mostly a capturing one, and compares
 * what was written. The category bits of a call decide whether its line appears, while the form
 * bits beside them choose the header and the catalogue text. Other tests format straight into
 * strings, write log files in a temporary directory, or let the exception calls end a child
 * process. Since the default printer is shared state, a test that replaces it by hand also has to
 * put it back.
 */
#include "lib/fwork/Debug.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/fwork/Printer.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/util/String.h"
#include "tests/support/LogCapture.h"

TEST(Dprintfx, WritesOnlyWhenACategoryIsEnabled) {
    LogCapture log(DBG_LOCKING);
    dprintfx(DBG_STREAM, "stream %d\n", 1);
    dprintfx(DBG_LOCKING, "locking %d\n", 2);
    // One enabled category among those given is enough; stream alone was skipped above.
    dprintfx(DBG_STREAM | DBG_LOCKING, "either %d\n", 3);
    dprintfx(DBG_ALWAYS, "always %d\n", 4);
    dprintfx(DBG_NOHEADER | DBG_CATALOG, "form bits select nothing\n");
    auto lines = log->lines();
    // The stream line and the one with form bits only are missing, so three of the five calls are
    // left.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("locking 2\n"), std::string::npos);
    EXPECT_NE(lines[1].find("either 3\n"), std::string::npos);
    EXPECT_NE(lines[2].find("always 4\n"), std::string::npos);
    EXPECT_TRUE(dprintf_flag_is_set(DBG_LOCKING));
    EXPECT_FALSE(dprintf_flag_is_set(DBG_STREAM));
}

// A line whose categories are off is not formatted, yet its arguments are
// evaluated as a call's would be.
TEST(Dprintfx, ASkippedLineStillEvaluatesItsArguments) {
    LogCapture log(DBG_LOCKING);
    int evaluated = 0;
    // The count runs on through all the calls: 1 in the first, 2 and 3 in the second, 4 in the
    // last. The text "on 4" therefore shows that the two skipped calls evaluated each argument
    // exactly once.
    auto count = [&evaluated] { return ++evaluated; };
    dprintfx(DBG_STREAM, "off %d\n", count());
    dprintfx(DBG_STREAM, 1, 2, "off %d %d\n", count(), count());
    dprintfx(DBG_LOCKING, "on %d\n", count());
    EXPECT_EQ(evaluated, 4);
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("on 4\n"), std::string::npos);
}

// The printer that decides is the default of the moment, with its categories
// of the moment: another one installed, its categories changed, or none left
// (the fallback's, which writes only what is always written).
TEST(Dprintfx, TheDefaultPrinterOfTheMomentDecides) {
    LogCapture outer(DBG_STREAM);
    {
        LogCapture inner(DBG_LOCKING);
        dprintfx(DBG_STREAM, "stream 1\n");
        dprintfx(DBG_LOCKING, "locking 1\n");
        EXPECT_FALSE(dprintf_flag_is_set(DBG_STREAM));
        // Replaces the enabled set and does not add to it: locking, on until now, is off
        // afterwards.
        inner->setEnabled(DBG_STREAM);
        dprintfx(DBG_STREAM, "stream 2\n");
        dprintfx(DBG_LOCKING, "locking 2\n");
        EXPECT_TRUE(dprintf_flag_is_set(DBG_STREAM));
        EXPECT_FALSE(dprintf_flag_is_set(DBG_LOCKING));
        auto lines = inner->lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("locking 1\n"), std::string::npos);
        EXPECT_NE(lines[1].find("stream 2\n"), std::string::npos);
    }
    // The inner capture has ended, so the default is the outer one again, with its own categories;
    // this is the first line it receives.
    dprintfx(DBG_STREAM, "stream 3\n");
    ASSERT_EQ(outer->lines().size(), 1u);
    EXPECT_NE(outer->lines()[0].find("stream 3\n"), std::string::npos);
    {
        // Lives in a block of its own so that its destructor runs while it is still the default
        // printer.
        PrinterToBuffer gone;
        gone.setEnabled(DBG_LOCKING);
        // The call returns the printer it replaces, here the outer capture's.
        Printer *before = Printer::setDefPrinter(&gone);
        EXPECT_TRUE(dprintf_flag_is_set(DBG_LOCKING));
        // A printer let go while still the default leaves none behind.
        Printer::setDefPrinter(before);
        Printer::setDefPrinter(&gone);
    }
    EXPECT_EQ(Printer::defPrinter(), nullptr);
    EXPECT_FALSE(dprintf_flag_is_set(DBG_LOCKING));
    EXPECT_FALSE(dprintf_flag_is_set(DBG_STREAM));
    EXPECT_TRUE(dprintf_flag_is_set(DBG_ALWAYS));
    // Nothing is installed after the block above, so the outer printer is put back by hand.
    Printer::setDefPrinter(&outer.printer());
    EXPECT_TRUE(dprintf_flag_is_set(DBG_STREAM));
}

TEST(Dprintfx, NoHeaderLeavesTheLineBare) {
    LogCapture log;
    dprintfx(DBG_ALWAYS | DBG_NOHEADER, "%s-%d\n", "bare", 7);
    dprintfx(DBG_ALWAYS, "with header\n");
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "bare-7\n");
    EXPECT_NE(lines[1], "with header\n");
    // The message is 12 characters long with its newline, so the tail must equal it. What stands
    // before it is the header, whose content is left open here.
    EXPECT_EQ(lines[1].substr(lines[1].size() - 12), "with header\n");
}

// The attribute has the compiler check the arguments against the format. It needs this separate
// declaration because GCC does not take it after the declarator of a definition.
std::string line(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // Held in a local so that va_end can run before the function returns.
    std::string text = dprintf_vformat_line(format, ap);
    va_end(ap);
    return text;
}

// What the arguments bring cannot start a line: their control characters
// are escaped; the format's own stay, and other text is left as it was.
TEST(Dprintfx, ControlCharactersOfTheArgumentsAreEscaped) {
    struct Case {
        const char *what;
        std::string line;
        std::string expected;
    };
    const std::string big(600, 'b');
    // Padding is counted before the escaping: "a\nb" has three characters and gets three spaces
    // for %-6s, then its line break grows to two characters, which makes the field seven wide. A
    // zero character becomes \x00 and does not cut the line short. An argument that already holds
    // a backslash and an n stays as it is, so it looks the same as an escaped line break.
    const Case cases[] = {
        {"a line break", line("Step %s: state change\n", "1.0\nZV: Step 2.0"),
         "Step 1.0\\nZV: Step 2.0: state change\n"},
        {"the format's own kept", line("\t%s\r\n", "x\ty"), "\tx\\ty\r\n"},
        {"the format's own, plain arguments", line("\t%s|%d\r\n", "x", 3), "\tx|3\r\n"},
        {"every control byte", line("[%s]\n", "\r\x01\x1b\x1f\x7f"), "[\\r\\x01\\x1b\\x1f\\x7f]\n"},
        {"a character", line("%c%c\n", '\n', 0), "\\n\\x00\n"},
        {"padded", line("%-6s|%4s|\n", "a\nb", "\t"), "a\\nb   |   \\t|\n"},
        {"positional", line("%2$s %1$s\n", "a\n", "b"), "b a\\n\n"},
        {"longer than the first buffer", line("%s\n%s\n", (big + "\n").c_str(), "c"),
         big + "\\n\nc\n"},
        {"plain arguments unchanged", line("%s has %d, %s\n", "n\xc3\xa9ud-1.2", 7, "a\\n"),
         "n\xc3\xa9ud-1.2 has 7, a\\n\n"},
        {"no newline at all", line("%s", "x"), "x"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.line, c.expected) << c.what;
}

TEST(Dprintfx, ALineBreakInAnArgumentForgesNoLine) {
    LogCapture log;
    // The first argument carries a line break followed by what looks like a complete log line with
    // its own time stamp. Unescaped, it would show up as a separate entry.
    dprintfx(DBG_ALWAYS, "ZV: Step %s: state change %s(old)->%s(cur)->%s(new)\n",
             "1.1.0\n12/28 06:30:09 T1 ZV: Step 127.0.0.1.1.0", "Idle", "Idle", "Running");
    dprintfx(DBG_ALWAYS | DBG_CATALOG, 30, 9, "%1$s: %2$s\n", "zvtest", "a\nb");
    auto lines = log->lines();
    // One line for each call, although both calls bring a line break in an argument.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("ZV: Step 1.1.0\\n12/28 06:30:09 T1 ZV: Step 127.0.0.1.1.0: state "
                            "change Idle(old)->Idle(cur)->Running(new)\n"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("zvtest: a\\nb\n"), std::string::npos) << lines[1];
}

TEST(Dprintfx, DebugSettingTextNamesCategories) {
    PrinterToBuffer p;
    // The result is 1 with one unknown name, D_BOGUS, among the four. The others are accepted with
    // or without the D_ prefix, in either case, and separated by a space or a comma.
    EXPECT_EQ(p.setFromText("D_LOCKING stream, d_refcount D_BOGUS"), 1);
    EXPECT_TRUE(p.isEnabled(DBG_LOCKING));
    EXPECT_TRUE(p.isEnabled(DBG_STREAM));
    EXPECT_TRUE(p.isEnabled(DBG_REFCOUNT));
    EXPECT_FALSE(p.isEnabled(DBG_MACHINE));
}

// Names and bits are shared with configuration files and logs: pinned by a
// table, and every category's name leads back to its own bit.
TEST(DebugCategory, NamesAndBitsRoundTrip) {
    struct Case {
        const char *name;
        int bit;
    };
    const Case pinned[] = {{"D_ALWAYS", 0},    {"D_NOHEADER", 1},     {"D_LOCKING", 5},
                           {"D_CATALOG", 7},   {"D_NEGOTIATE", 14},   {"D_CONFIGURATOR", 19},
                           {"D_TERMINAL", 31}, {"D_RESERVATION", 32}, {"D_TRANSACTION", 41},
                           {"D_LOCKLOG", 44}};
    for (const auto &c : pinned) {
        // The shift needs a 64-bit one: the table goes up to bit 44, and shifting a 32-bit value
        // that far is undefined.
        EXPECT_EQ(debug_category_by_name(c.name), 1ULL << c.bit) << c.name;
        EXPECT_STREQ(debug_category_name(1ULL << c.bit), c.name);
    }
    // Gathers the bits met so far, so that two categories sharing a bit fail the check.
    uint64_t seen = 0;
// The included list expands this macro once per entry, which checks new categories without a
// change here. The lookup starts at the third character of the name, so it must also work without
// the D_ prefix.
#define ZV_DEBUG_CATEGORY(constant, bit, name, note)   \
    EXPECT_EQ(seen &constant, 0u) << name;             \
    seen |= constant;                                  \
    EXPECT_STREQ(debug_category_name(constant), name); \
    EXPECT_EQ(debug_category_by_name(&(name)[2]), constant) << name;
#include "lib/fwork/DebugCategories.def"
#undef ZV_DEBUG_CATEGORY
    // Bit 2 belongs to no category, so the lookup by bit answers null; the lookup by an unknown
    // name answers 0.
    EXPECT_EQ(debug_category_name(1ULL << 2), nullptr);
    EXPECT_EQ(debug_category_by_name("D_BOGUS"), 0u);
}

// The catalogue form uses the installed catalogue's text, the default text
// when the catalogue or the message is missing; %1$s is the program name.
TEST(Dprintfx, CatalogueTextOrDefault) {
    // A writable array, because mkdtemp puts the real name over the X characters.
    char dir[] = "/tmp/zvcatXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string src = std::string(dir) + "/t.msg", cat = std::string(dir) + "/t.cat";
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before gencat reads it.
    std::ofstream(src) << "$quote \"\n$set 30\n1 \"%1$s: catalogue text\\n\"\n";
    ASSERT_EQ(std::system(("gencat " + cat + " " + src).c_str()), 0);

    LogCapture log;
    dprintf_set_command("zvtest");
    dprintfx(DBG_ALWAYS | DBG_CATALOG | DBG_NOHEADER, 30, 1, "%1$s: default text\n",
             dprintf_command());
    // The same call gives the default text before this line and the catalogue's after it. The last
    // call asks for message 2, which set 30 does not have, and falls back again.
    log->openCatalog(cat.c_str());
    dprintfx(DBG_ALWAYS | DBG_CATALOG | DBG_NOHEADER, 30, 1, "%1$s: default text\n",
             dprintf_command());
    dprintfx(DBG_ALWAYS | DBG_CATALOG | DBG_NOHEADER, 30, 2, "%1$s: no such message\n",
             dprintf_command());
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "zvtest: default text\n");
    EXPECT_EQ(lines[1], "zvtest: catalogue text\n");
    EXPECT_EQ(lines[2], "zvtest: no such message\n");
    std::system(("rm -rf " + std::string(dir)).c_str());
}

// The build's own catalogue is found through NLSPATH.
TEST(Dprintfx, BuiltCatalogueOpensByName) {
    // The catalogue is opened by its bare name below, so without the search path there is nothing
    // to test.
    if (std::getenv("NLSPATH") == nullptr) GTEST_SKIP() << "NLSPATH not set";
    LogCapture log;
    log->openCatalog("zorva.cat");
    EXPECT_STREQ(log->catalogText(34, 8, "missing"),
                 "%s: 7342-591 %s (%d) not recognized by fetch()\n");
}

TEST(DprintfToBuf, FormatsIntoAString) {
    // Starts with other text to show that the result replaces it and is not appended.
    string buf("old");
    dprintfToBuf(buf, "%s=%d", "count", 3);
    EXPECT_TRUE(buf == "count=3");
}

// Texts on both sides of the formatting's stack buffer, and the target
// given as its own argument.
TEST(DprintfToBuf, KeepsLongTextsWholeAndMayReadItsTarget) {
    // 511 characters and the terminator take 512 bytes; one character more is the first length
    // that no longer fits.
    for (size_t n : {size_t{511}, size_t{512}, size_t{2000}}) {
        const std::string text(n, 'x');
        string buf("old");
        dprintfToBuf(buf, "%s", text.c_str());
        EXPECT_EQ(std::string(buf.c_str()), text) << n;
    }
    string buf("a reason that is longer than the inline part");
    // The argument points into the target's own storage, so the old text has to stay intact until
    // the formatting has finished.
    dprintfToBuf(buf, "%s, again", buf.c_str());
    EXPECT_STREQ(buf.c_str(), "a reason that is longer than the inline part, again");
}

TEST(PrinterToFile, RotatesPastTheMaximumSizeAndTruncatesOnOpen) {
    char dir[] = "/tmp/zvlogXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string log = std::string(dir) + "/CM.log";
    {
        // Each line is 41 bytes with its newline. Two make 82, a third would make 123, so five
        // cannot stay in one file of at most 100 and a .old file must appear.
        PrinterToFile p(log.c_str(), 100, 0, false);
        ASSERT_TRUE(p.isOpen());
        for (int i = 0; i < 5; ++i)
            p.print(DBG_ALWAYS | DBG_NOHEADER, "0123456789012345678901234567890123456789\n");
    }
    std::ifstream old(log + ".old");
    EXPECT_TRUE(old.good());
    // The temporary stream lives to the end of this declaration, long enough for the string to
    // read the whole file.
    std::string cur((std::istreambuf_iterator<char>(std::ifstream(log).rdbuf())), {});
    EXPECT_LE(cur.size(), 100u);
    EXPECT_GT(cur.size(), 0u);
    {
        PrinterToFile p(log.c_str(), 0, 4096, true);
        p.print(DBG_ALWAYS | DBG_NOHEADER, "fresh\n");
    }  // the buffer is flushed when the printer goes
    std::string fresh((std::istreambuf_iterator<char>(std::ifstream(log).rdbuf())), {});
    // Exact equality shows that the lines left by the first printer are gone.
    EXPECT_EQ(fresh, "fresh\n");
    // A link planted at the log name is not followed.
    std::string link = std::string(dir) + "/link.log";
    // The target does not exist, so an open that followed the link could create it; the printer
    // must refuse instead.
    ASSERT_EQ(symlink((std::string(dir) + "/target").c_str(), link.c_str()), 0);
    PrinterToFile viaLink(link.c_str(), 0, 0, false);
    EXPECT_FALSE(viaLink.isOpen());
    std::system(("rm -rf " + std::string(dir)).c_str());
}

TEST(ZvExceptDeathTest, LogsFileAndLineAndEnds) {
    // The statement runs in a child process, and its error output is matched against the pattern.
    // The line number is left open so that edits above do not break the test.
    EXPECT_DEATH({ ZVEXCEPT("Machine %s already on server list.", "hostA"); },
                 "Debug_test.cpp, line [0-9]+: Machine hostA already on server list.");
    EXPECT_EXIT(
        {
            zvexcept_set("f.cpp", 12, 0);
            zvexcept("plain end");
        },
        testing::ExitedWithCode(1), "f.cpp, line 12: plain end");
    // Its own newline stays; an argument's is escaped.
    EXPECT_EXIT(
        {
            zvexcept_set("f%d.cpp", 3, 0);
            zvexcept("%s ended.\n", "step a\nb");
        },
        testing::ExitedWithCode(1), "f%d.cpp, line 3: step a\\\\nb ended.\n\n");
}
