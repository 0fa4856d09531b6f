// Loading the control system's interface object: from the simulator's
// description, refused without one or with a bad one, and not active when
// the control system does not answer.
#include "lib/hxv/HxManager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/hxsim/HxSim.h"
#include "tests/e2e/DaemonRun.h"
#include "tests/support/LogCapture.h"

namespace {

// Both tests hand a manager a description file, or none, and look at what initializeHXV returns
// and what it leaves in hxvsched. The first successful call creates the simulator and connects to
// it. A later call keeps the same object and only connects again, which is how a control system
// switched off in between gets noticed.
TEST(HxManagerLoad, LoadsTheSimulatorOnceFromItsDescription) {
    TempDir dir;
    std::string path = dir / "hx";
    std::ofstream(path) << "machine 1 1 1 1\n";
    HxManager manager;
    manager.descriptionFile(path);
    ASSERT_EQ(manager.initializeHXV(), HxManager::ZV_HX_SUCCESS);
    ASSERT_NE(manager.hxvsched, nullptr);
    ZvHxvLibPlugin *first = manager.hxvsched.get();
    auto *sim = dynamic_cast<HxSim *>(first);
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(manager.initializeHXV(), HxManager::ZV_HX_SUCCESS);
    EXPECT_EQ(manager.hxvsched.get(), first);
    // Both initializeHXV calls connect, the second to the plugin already loaded, so the count is 2
    // while the pointer stays the same.
    EXPECT_EQ(sim->calls(HxSimOp::Connect), 2);

    LogCapture log;
    sim->active(false);
    EXPECT_EQ(manager.initializeHXV(), HxManager::ZV_HX_NOT_ACTIVE);
    EXPECT_TRUE(log->contains("HX: the Halvex control system does not answer (rc=3)\n"))
        << log->text();
}

TEST(HxManagerLoad, RefusesAMissingOrBadDescription) {
    TempDir dir;
    std::string bad = dir / "bad";
    // The first three sides are valid, so the refusal has to come from the fourth, 99.
    std::ofstream(bad) << "machine 1 1 1 99\n";
    LogCapture log;
    HxManager none;
    EXPECT_EQ(none.initializeHXV(), HxManager::ZV_HX_NOT_SUPPORTED);
    EXPECT_TRUE(log->contains("HX: no Halvex simulator description is configured\n"))
        << log->text();
    HxManager broken;
    broken.descriptionFile(bad);
    EXPECT_EQ(broken.initializeHXV(), HxManager::ZV_HX_ERROR);
    // A refused description leaves no half-built plugin behind: hxvsched stays null.
    EXPECT_EQ(broken.hxvsched, nullptr);
    EXPECT_TRUE(log->contains("HX: simulator: refusing the description \"" + bad +
                              "\" line 1: machine side \"99\" not within 1 to 16\n"))
        << log->text();
}

}  // namespace
