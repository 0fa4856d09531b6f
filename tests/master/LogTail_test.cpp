// The end of a log read in place: the last lines however the file ends,
// across the read chunks, within the bound, and never through a link or
// from anything but a regular file.
#include "master/LogTail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/e2e/DaemonRun.h"

namespace {

std::string numbered(int from, int to, const std::string &filler = "") {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + filler + "\n";
    return s;
}

class LogTailFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    std::string write(const std::string &text) {
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // the path is returned. Opening it truncates the file, so one test can write case after
        // case.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    TempDir dir;
    // Built from dir, so it has to stay declared after it.
    std::string path = dir / "log";
};

TEST_F(LogTailFile, GivesTheLastLinesHoweverTheFileEnds) {
    const std::string wide(100000, 'x');  // lines wider than a read chunk
    struct Case {
        std::string text;
        int count;
        std::string tail;
    } cases[] = {
        {numbered(1, 30), 20, numbered(11, 30)},
        {numbered(1, 30) + "last", 2, "line 30\nlast"},
        {numbered(1, 3), 20, numbered(1, 3)},
        {numbered(1, 3), 3, numbered(1, 3)},
        {"\n\n\n", 2, "\n\n"},
        {"", 5, ""},
        {numbered(1, 30), 0, ""},
        {numbered(1, 9, wide), 3, numbered(7, 9, wide)},
    };
    for (const Case &c : cases) {
        // Filled beforehand, so the empty tails pass only if read() replaces what was in out.
        std::string out = "left over";
        ASSERT_EQ(LogTail::read(write(c.text).c_str(), c.count, out), 0);
        EXPECT_EQ(out, c.tail) << c.count << " of " << c.text.substr(0, 40);
    }
}

TEST_F(LogTailFile, ATailBeyondTheBoundKeepsItsLastWholeLines) {
    const std::string wide(1000, 'y');
    // Some 3 MB, as each line is 1007 to 1010 bytes long; the bound has to stay below that for the
    // test to reach it.
    std::string text = numbered(1, 3000, wide);
    std::string out;
    ASSERT_EQ(LogTail::read(write(text).c_str(), 3000, out), 0);
    ASSERT_LE(static_cast<long>(out.size()), LogTail::MAX_BYTES);
    // Room for the one line that the bound cuts through, at most 1010 bytes, but not for two lines
    // of full length.
    EXPECT_GT(static_cast<long>(out.size()), LogTail::MAX_BYTES - 2000);
    EXPECT_EQ(out.rfind("line ", 0), 0u) << out.substr(0, 40);
    EXPECT_EQ(text.substr(text.size() - out.size()), out);
}

TEST_F(LogTailFile, RefusesALinkAMissingFileAndAFolder) {
    write(numbered(1, 5));
    const std::string link = dir / "link";
    // The target is a readable regular file, so only the link itself can be the reason for the -1.
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    const std::string fifo = dir / "fifo";
    // Opening a FIFO for reading normally waits for a writer, and there is none here: a read()
    // that did so would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &p : {link, dir / "missing", dir.path(), fifo}) {
        std::string out;
        EXPECT_EQ(LogTail::read(p.c_str(), 5, out), -1) << p;
        EXPECT_EQ(out, "") << p;
    }
}

}  // namespace
