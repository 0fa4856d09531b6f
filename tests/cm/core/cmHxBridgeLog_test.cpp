/*
 * Checks how cm turns text from the bridge API message pipe into log lines, and how standard
 * output is put onto that pipe and taken off it. Most tests call startHxBridgeLog directly with a
 * scripted read end, so it returns once the reads end and the log can be checked at once. The last
 * one goes through openHxBridgeLog with a real pipe and has to wait for the reading thread. Tests
 * that examine standard output keep a copy of it and put it back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "lib/fwork/FileDesc.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"

namespace {

// A read end that hands out the given pieces, one per read, then ends with
// end of file or with the given error.
class ScriptedPipe : public FileDesc {
public:
    // An end_errno of 0 means end of file. The base gets -1 because there is no real descriptor
    // behind it.
    ScriptedPipe(std::vector<std::string> pieces, int end_errno)
        : FileDesc(-1), script(pieces.begin(), pieces.end()), end_error(end_errno) {}
    // A piece longer than len is handed out in parts: 5000 bytes read with a len of 4095 give 4095
    // and then 905. Pieces must not be empty, as a return of 0 would look like end of file.
    int read(void *buf, int len) override {
        if (script.empty()) {
            if (end_error == 0) return 0;
            errno = end_error;
            return -1;
        }
        std::string &piece = script.front();
        int n = std::min<int>(len, static_cast<int>(piece.size()));
        memcpy(buf, piece.data(), n);
        piece.erase(0, n);
        if (piece.empty()) script.pop_front();
        return n;
    }

private:
    std::deque<std::string> script;
    int end_error;
};

// Standard output of the test process, put back at the end.
class SavedStdout {
public:
    SavedStdout() : saved(dup(STDOUT_FILENO)) {}
    ~SavedStdout() {
        // Flushed before the switch, so that buffered text goes where standard output pointed when
        // it was written.
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }

private:
    int saved;
};

// Compares device and inode, so two descriptors of one pipe or file count as the same. A failing
// fstat gives false.
bool sameFile(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool isNullDevice(int fd) {
    struct stat s, n;
    return fstat(fd, &s) == 0 && stat("/dev/null", &n) == 0 && S_ISCHR(s.st_mode) &&
           s.st_rdev == n.st_rdev;
}

struct ReadCase {
    const char *name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
};

TEST(cmHxBridgeLog, EachMessageIsOneLineWithoutHeader) {
    const std::string long_text(5000, 'x');
    const std::string full(4095, 'y');
    // A message of 4095 characters fills the buffer and is logged with a newline added. The 5000
    // characters therefore become lines of 4095 and 905, and a newline arriving after a full
    // buffer makes an empty line of its own.
    const ReadCase cases[] = {
        {"two in one read", {"first\nsecond\n"}, {"first\n", "second\n"}},
        {"split over reads", {"par", "tial\n"}, {"partial\n"}},
        {"empty line", {"\n"}, {"\n"}},
        {"no newline before the end", {"last words"}, {"last words\n"}},
        {"long message in pieces",
         {long_text},
         {std::string(4095, 'x') + "\n", std::string(905, 'x') + "\n"}},
        {"full buffer then newline", {full, "\n"}, {full + "\n", "\n"}},
    };
    cm process;
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(DBG_DETAIL);
        ScriptedPipe pipe(c.pieces, 0);
        process.startHxBridgeLog(&pipe);
        std::vector<std::string> lines = log->lines();
        // The extra line is the closing message, which comes last.
        ASSERT_EQ(c.lines.size() + 1, lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(c.lines[i], lines[i]);
        EXPECT_NE(std::string::npos, lines.back().find("the bridge API message pipe was closed"));
    }
}

TEST(cmHxBridgeLog, ReadFailureIsLoggedAndEndsTheReader) {
    cm process;
    LogCapture log(DBG_DETAIL);
    ScriptedPipe pipe({"before\n"}, EIO);
    process.startHxBridgeLog(&pipe);
    std::vector<std::string> lines = log->lines();
    // Exactly two lines: the text read before the failure and one error, so the read is not tried
    // again.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("before\n", lines[0]);
    EXPECT_NE(
        std::string::npos,
        lines[1].find(
            "void cm::startHxBridgeLog(FileDesc*): read of bridge API messages failed, errno=5 "
            "[Input/output error]\n"));
}

TEST(cmHxBridgeLog, StdoutGoesToTheNullDeviceWhenTheReaderEnds) {
    // Declared first and so destroyed last, after the log capture and cm are gone.
    SavedStdout keep;
    cm process;
    LogCapture log(DBG_DETAIL);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_LE(0, dup2(fds[1], STDOUT_FILENO));
    // Standard output is now the only write end of the pipe.
    close(fds[1]);
    ASSERT_EQ(7, write(STDOUT_FILENO, "stdout\n", 7));

    // The real pipe's text, then a failed read.
    class FailAfterOne : public FileDesc {
    public:
        explicit FailAfterOne(int fd) : FileDesc(fd) {}
        int read(void *buf, int len) override {
            // Standard output still holds the write end, so a second real read would block for
            // ever; the failure ends the reader instead.
            if (reads++ > 0) {
                errno = EIO;
                return -1;
            }
            return FileDesc::read(buf, len);
        }
        int reads = 0;
    } read_end(fds[0]);
    process.startHxBridgeLog(&read_end);

    EXPECT_TRUE(isNullDevice(STDOUT_FILENO));
    EXPECT_TRUE(log->contains("stdout\n"));
}

TEST(cmHxBridgeLog, NotStartedWithoutHalvexDebugging) {
    SavedStdout keep;
    int before = dup(STDOUT_FILENO);
    cm process;
    // Without DBG_HALVEX in the mask, opening the message log must leave both the pipe and
    // standard output alone.
    LogCapture log(DBG_DETAIL);
    process.openHxBridgeLog();
    EXPECT_EQ(-1, process.hxsched_log_fd);
    EXPECT_EQ(nullptr, process.hxsched_pipe[0]);
    EXPECT_TRUE(sameFile(before, STDOUT_FILENO));
    close(before);
}

TEST(cmHxBridgeLog, StdoutFeedsTheLogThroughThePipe) {
    Thread::setup();
    SavedStdout keep;
    int before = dup(STDOUT_FILENO);
    auto process = std::make_unique<cm>();
    LogCapture log(DBG_DETAIL | DBG_HALVEX);
    process->openHxBridgeLog();
    ASSERT_NE(nullptr, process->hxsched_pipe[0]);
    EXPECT_EQ(process->hxsched_pipe[1]->fd(), process->hxsched_log_fd);
    EXPECT_TRUE(sameFile(process->hxsched_pipe[1]->fd(), STDOUT_FILENO));

    process->openHxBridgeLog();  // one message log at most
    EXPECT_EQ(process->hxsched_pipe[1]->fd(), process->hxsched_log_fd);

    ASSERT_EQ(9, write(STDOUT_FILENO, "from hx!\n", 9));
    // The last writers go; the reader sees the end and stops.
    dup2(before, STDOUT_FILENO);
    close(before);
    // The reader sees end of file only when no write end is open. Standard output was one and this
    // is the other; with either left open, the wait below would run into its limit.
    delete process->hxsched_pipe[1];
    process->hxsched_pipe[1] = nullptr;
    // The reader must have finished before its read end is deleted at the end of the test.
    ASSERT_EQ(0, Thread::waitForAllThreads(60000));
    EXPECT_EQ(1u, log->count("from hx!\n"));
    EXPECT_EQ(1u, log->count("the bridge API message pipe was closed"));
    delete process->hxsched_pipe[0];
}

}  // namespace
