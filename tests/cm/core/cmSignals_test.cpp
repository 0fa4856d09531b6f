// The central manager's signals, delivered to the process: SIGINT and
// SIGTERM end it with status 0 after their line.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "cm/core/cm.h"
#include "lib/fwork/Printer.h"
#include "lib/thread/Thread.h"

namespace {

struct SignalCase {
    int sig;
    const char *line;
};

std::ostream &operator<<(std::ostream &out, const SignalCase &c) {
    return out << "signal " << c.sig;
}

class cmEndingSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(cmEndingSignals, LogTheirLineAndExitZero) {
    EXPECT_EXIT(
        {
            Thread::setup();
            PrinterToStderr err;
            Printer::setDefPrinter(&err);
            cm *process = new cm;
            process->set_sigs();
            kill(getpid(), GetParam().sig);
            for (;;) pause();
        },
        ::testing::ExitedWithCode(0), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Signals, cmEndingSignals,
                         ::testing::Values(SignalCase{SIGTERM, "Killed by SIGTERM\n"},
                                           SignalCase{SIGINT, "Killed by SIGINT\n"}),
                         [](const ::testing::TestParamInfo<SignalCase> &info) {
                             return std::string(info.param.sig == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// A write to a connection its peer has closed fails instead of ending the
// process.
TEST(cmSignals, AWriteToAClosedPipeDoesNotEndTheProcess) {
    EXPECT_EXIT(
        {
            Thread::setup();
            cm *process = new cm;
            process->set_sigs();
            int fds[2];
            if (pipe(fds) != 0) _exit(2);
            close(fds[0]);
            char c = 'x';
            _exit(write(fds[1], &c, 1) < 0 ? 5 : 6);
        },
        ::testing::ExitedWithCode(5), "");
}

}  // namespace
