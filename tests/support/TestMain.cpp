// The main of every test program: points the catalogue search and the tests'
// build-directory look-ups at this build, unless the caller set them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/config/ZvMachine.h"

// Objects that live until the process ends and are never freed: what the
// central manager object makes and the topology indexes. Tests that make and
// destroy them would report them as leaks.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:cm::cm\n"
           "leak:enqueueTopology\n";
}

int main(int argc, char **argv) {
    setenv("NLSPATH", ZV_TEST_BUILD_DIR "/%N", 0);
    setenv("ZV_TEST_BINARY_DIR", ZV_TEST_BUILD_DIR, 0);
    // Test machines have made-up names that every configuration read looks
    // up: a slow name server must not cost seconds a name.
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 0);
    // Death tests in programs that have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    // Queued orders hold steps and jobs: give them up while this thread's
    // lock tracking still lives, which exit handlers run after.
    ZvMachine::stopScheddQueues(true);
    return rc;
}
