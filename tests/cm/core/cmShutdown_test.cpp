// The end of the central manager: its exit status, and the Configuration
// Lock it gives back only when the ending thread holds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "cm/core/cm.h"
#include "lib/fwork/Printer.h"
#include "lib/thread/Thread.h"

// These tests take the Configuration Lock with and without a process object
// and end processes holding it: the compiler's lock analysis cannot follow.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Polls cond for up to ten seconds.
bool until(bool (*cond)()) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

cm *newProcess(PrinterToStderr &err, uint64_t categories = 0) {
    Thread::setup();
    err.setEnabled(categories);
    Printer::setDefPrinter(&err);
    return new cm;
}

struct StatusCase {
    bool startup_failed;
    int status;
};

std::ostream &operator<<(std::ostream &out, const StatusCase &c) {
    return out << (c.startup_failed ? "start-up failed" : "start-up done");
}

class cmShutdownStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(cmShutdownStatus, IsZeroUnlessStartUpFailed) {
    EXPECT_EXIT(
        {
            PrinterToStderr err;
            cm *process = newProcess(err);
            if (GetParam().startup_failed) cm::startupFailed();
            process->shutdown();
        },
        ::testing::ExitedWithCode(GetParam().status), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, cmShutdownStatus,
                         ::testing::Values(StatusCase{false, 0}, StatusCase{true, 1}));

TEST(cmShutdown, GivesBackAWriteHoldOfTheEndingThread) {
    EXPECT_EXIT(
        {
            PrinterToStderr err;
            cm *process = newProcess(err, DBG_LOCKING);
            cm::lockConfigWrite();
            process->shutdown();
        },
        ::testing::ExitedWithCode(0), "Unlocked Configuration");
}

TEST(cmShutdown, LeavesAnotherThreadsHoldAlone) {
    EXPECT_EXIT(
        {
            PrinterToStderr err;
            cm *process = newProcess(err, DBG_LOCKING);
            std::thread holder([] {
                cm::lockConfigWrite();
                for (;;) pause();
            });
            holder.detach();
            if (!until([] { return std::string(ZvNetProcess::configState()) == "Exclusive Lock"; }))
                _exit(4);
            process->shutdown();
        },
        ::testing::ExitedWithCode(0),
        ::testing::Not(::testing::HasSubstr("Unlocked Configuration")));
}

// The start-up thread, woken when shutdown stops serving, must not return
// into main while shutdown runs.
TEST(cmShutdown, OnlyTheEndingThreadIsTheOwner) {
    EXPECT_EXIT(
        {
            PrinterToStderr err;
            cm *process = newProcess(err);
            if (cm::shutdownRunsElsewhere()) _exit(3);
            std::thread ender([process] { process->shutdown(); });
            ender.detach();
            if (!until([] { return cm::shutdownRunsElsewhere(); })) _exit(4);
            for (;;) pause();
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
