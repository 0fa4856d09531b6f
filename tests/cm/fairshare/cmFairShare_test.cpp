// The fair-share processor total that execution-daemon updates add to.
#include "cm/fairshare/cmFairShare.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/LogCapture.h"

// Updates run on several pool threads at once: no addition may be lost.
TEST(cmFairShare, ProcessorsAddUpFromConcurrentUpdates) {
    int before = cmFairShare::number_of_processors.load();
    {
        LogCapture log(DBG_FAIRSHARE);
        cmFairShare::addProcessors(8, string("f1"), "int cmMachine::startdInfo()");
        EXPECT_TRUE(
            log->contains("FAIRSHARE: int cmMachine::startdInfo(): 8 processors of f1 added; "
                          "number_of_processors=" +
                          std::to_string(before + 8) + "\n"));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; i++) cmFairShare::addProcessors(2, string("f2"), "test");
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(cmFairShare::number_of_processors.load(), before + 8 + 4 * 1000 * 2);
}
