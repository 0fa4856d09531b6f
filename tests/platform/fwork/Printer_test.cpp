// The header of every log line: the time to the second and the writing
// thread's id, kept per thread and renewed when the second changes.
#include "lib/fwork/Printer.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "tests/support/LogCapture.h"

namespace {

std::string stamp(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d %H:%M:%S", &tm);
    return text;
}

// The printer's clock. time() reads a coarser clock that can still show the
// previous second for a few milliseconds after the printer's has moved on.
time_t now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;
}

std::string tidText() {
    return " T" + std::to_string(static_cast<long>(syscall(SYS_gettid))) + " ";
}

// The line that was logged between before and after has one of their two
// headers.
bool headedBy(const std::string &line, time_t before, time_t after, const std::string &tid) {
    for (time_t t : {before, after})
        if (line.rfind(stamp(t) + tid, 0) == 0) return true;
    return false;
}

TEST(PrinterHeader, EachThreadsLinesCarryItsOwnIdAndTheCurrentSecond) {
    LogCapture log;
    time_t t0 = now();
    dprintfx(DBG_ALWAYS, "main 1\n");
    std::string other_tid;
    std::thread other([&] {
        other_tid = tidText();
        dprintfx(DBG_ALWAYS, "other\n");
    });
    other.join();
    dprintfx(DBG_ALWAYS, "main 2\n");
    time_t t1 = now();
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(headedBy(lines[0], t0, t1, tidText())) << lines[0];
    EXPECT_TRUE(headedBy(lines[1], t0, t1, other_tid)) << lines[1];
    EXPECT_TRUE(headedBy(lines[2], t0, t1, tidText())) << lines[2];
    EXPECT_NE(tidText(), other_tid);

    // A header kept from an earlier second is not reused.
    time_t first = now();
    dprintfx(DBG_ALWAYS, "before\n");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (now() == first && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    time_t later = now();
    ASSERT_NE(later, first);
    dprintfx(DBG_ALWAYS, "after\n");
    lines = log->lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(headedBy(lines[4], later, now(), tidText())) << lines[4];
}

}  // namespace
