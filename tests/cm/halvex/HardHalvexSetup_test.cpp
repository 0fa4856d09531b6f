// Each cycle's Halvex set-up against the simulated control system: the
// load and its failure, the steps bound again to their blocks, the blocks
// destroyed without reuse, the freeing blocks weighted and charged at V0,
// and fair share told the machine's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"
#include "platform/hxsim/HxSim.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/platform/hxsim/SimulatorOf.h"
#include "tests/support/LogCapture.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

constexpr time_t NOW = 1700000000;
const char *const HALVEX = "HX_ENABLED = true\n";
const char *const FN = "void Hard::initializeHalvexResources(String*)";

// Two midplanes; R1 runs c1.1.0's job, F1 is free, I1 is an idle block the
// scheduler booted, W1 an initialized block a starting step may wait on.
const char *const MACHINE =
    "machine 4 1 1 1\n"
    "block R1 status INITIALIZED booter root midplanes M0000\n"
    "block I1 status INITIALIZED booter root midplanes M1000\n"
    "block W1 status INITIALIZED booter ann midplanes M2000\n"
    "block F1 status FREE midplanes M3000\n"
    "job 41 step c1.1.0 block R1 status RUNNING\n";

class HardHalvexSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        configure(HALVEX);
        process->the_scheduler = hard = new Hard;
        clock = std::make_unique<FakeClock>(NOW);
        process->hx_manager = new cmHxManager;
        process->hx_machine = new cmHxMachine;
        process->hx_block_manager = new cmHxBlockManager(process->hx_machine);
    }
    void TearDown() override {
        JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
        for (StartingCMStepContainer *s : collection->startingCMStepContainerList) delete s;
        collection->startingCMStepContainerList.clear();
        for (cmStep *s : steps) {
            string key(s->id());
            process->global_steppath.dequeue(&key);
            s->hxBlock(nullptr);
            s->rel_ref("test");
        }
        virtual_spaces().resetForTesting();
        delete process->globalCMFairShareHashtable;
    }
    void configure(const std::string &text) {
        ASSERT_EQ(cfg.read(text + "class default {\n}\n"), 0);
        ZvConfig::this_cluster->set_hx_active(0);
    }
    HxSim *install(const char *description) {
        std::unique_ptr<HxSim> sim = simulatorOf(description);
        HxSim *raw = sim.get();
        process->hx_manager->hxvsched = std::move(sim);
        ZvConfig::this_cluster->set_hx_active(1);
        return raw;
    }
    // A Halvex step of the global step index naming its block.
    cmStep *halvexStep(const char *id, const char *block, bool holds = true,
                       Step::state_code state = STATE_RUNNING) {
        cmStep *s = new cmStep;
        s->get_ref("test");
        s->id(id);
        s->insertState(state);
        s->mode(Step::HALVEX);
        s->hxStepBlock(block);
        s->holds_halvex_resources = holds;
        string key(s->id());
        EXPECT_EQ(process->global_steppath.enqueue(s, &key), 1);
        steps.push_back(s);
        return s;
    }
    void cycle() {
        time_t now = 0;
        int machines = 0, dstg_machines = 0, domains = 0;
        hard->initializeResources(now, machines, dstg_machines, domains, false, nullptr);
    }
    cmHxBlock *block(const char *name) { return process->hx_block_manager->findBlock(name); }
    bool terminating(const char *name) {
        cmHxBlockManager *blocks = process->hx_block_manager;
        ZV_LOCK_READ(blocks->lock, "hx_block_manager.lock");
        bool on = blocks->isOnTerminatingAndAvailableBlocks(name);
        ZV_LOCK_RELEASE(blocks->lock, "hx_block_manager.lock");
        return on;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    Hard *hard = nullptr;
    std::unique_ptr<FakeClock> clock;
    std::vector<cmStep *> steps;
};

TEST_F(HardHalvexSetupTest, WithoutHalvexNothingHappensNotEvenFairShare) {
    configure("");
    cmFairShare::setNumberOfHxCnodes(77, "test");
    LogCapture log(DBG_ALWAYS | DBG_TRACE);
    cycle();
    EXPECT_EQ(cmFairShare::number_of_HX_cnodes, 77);
    EXPECT_FALSE(log->contains("HX")) << log->text();
    EXPECT_FALSE(log->contains("initializeHalvexResources")) << log->text();
}

TEST_F(HardHalvexSetupTest, MissingObjectsAreAnErrorAndFairShareStillFollowsTheMachine) {
    delete process->hx_block_manager;
    process->hx_block_manager = nullptr;
    cmFairShare::setNumberOfHxCnodes(77, "test");
    LogCapture log(DBG_ALWAYS);
    cycle();
    EXPECT_TRUE(log->contains("HX: ERROR Halvex is enabled but not configured properly.\n"));
    EXPECT_EQ(cmFairShare::number_of_HX_cnodes, 0);  // the machine is not loaded
}

// A failed load binds nothing, and fair share still hears the size.
TEST_F(HardHalvexSetupTest, AFailedLoadBindsNoStep) {
    HxSim *sim = install(MACHINE);
    cycle();
    EXPECT_EQ(cmFairShare::number_of_HX_cnodes, 4 * 512);
    cmStep *s = halvexStep("c1.1.0", "R1");
    sim->failNext(HxSimOp::BriefSystemData, HxManager::ZV_HX_ERROR);
    cmFairShare::setNumberOfHxCnodes(77, "test");
    LogCapture log(DBG_ALWAYS);
    cycle();
    EXPECT_TRUE(log->contains("HX: ERROR loading Halvex resources (code=1)\n")) << log->text();
    EXPECT_EQ(s->hxBlock(), nullptr);
    EXPECT_NE(cmFairShare::number_of_HX_cnodes, 77);
}

TEST_F(HardHalvexSetupTest, StepsAreBoundAgainToTheReloadedBlocks) {
    install(MACHINE);
    cmStep *running = halvexStep("c1.1.0", "R1");
    cmStep *unknown = halvexStep("c1.2.0", "GONE");
    cmStep *not_holding = halvexStep("c1.3.0", "F1", false);
    not_holding->hxDbJobId(5);
    LogCapture log(DBG_DETAIL);
    cycle();
    cmHxBlock *r1 = block("R1");
    ASSERT_NE(r1, nullptr) << log->text();
    EXPECT_EQ(running->hxBlock(), r1);
    EXPECT_EQ(r1->getCmStep(), running);
    EXPECT_EQ(running->hxBlockStatus(), HXV_BLOCK_INITIALIZED);
    EXPECT_EQ(running->hxDbJobId(), 41);
    EXPECT_EQ(running->hxJobStatus(), HXV_JOB_RUNNING);
    EXPECT_TRUE(log->contains("HX: step c1.1.0 assigned to block R1\n"));

    EXPECT_EQ(unknown->hxBlock(), nullptr);
    EXPECT_TRUE(
        log->contains("HX: step's assigned block id = GONE; it is not in the cmHxBlockManager\n"));
    EXPECT_TRUE(log->contains(std::string("HX: ERROR in ") + FN +
                              ": cannot load step's c1.2.0 block GONE. Maybe it is not in "
                              "database.\n"));
    EXPECT_TRUE(log->contains("HX: block GONE was not found in database.\n"));
    EXPECT_EQ(block("GONE"), nullptr);

    EXPECT_EQ(not_holding->hxBlock(), nullptr);
    EXPECT_EQ(not_holding->hxDbJobId(), 5);

    // The next cycle's reload gives a new object of the same name; the step
    // follows it and keeps its job when the control system lists none.
    log->clear();
    cycle();
    ASSERT_NE(block("R1"), nullptr);
    EXPECT_EQ(running->hxBlock(), block("R1"));
    EXPECT_EQ(running->hxDbJobId(), 41);
    EXPECT_TRUE(log->contains("HX: step's assigned block id = R1; it is in the cmHxBlockManager\n"))
        << log->text();
}

// Without reuse the scheduler's idle blocks do not stay reusable.
TEST_F(HardHalvexSetupTest, WithoutReuseTheSchedulersIdleBlocksAreDestroyed) {
    HxSim *sim = install(MACHINE);
    halvexStep("c1.1.0", "R1");
    cycle();
    EXPECT_EQ(sim->releasedBlocks(), std::vector<std::string>{"I1"});
    EXPECT_TRUE(terminating("I1"));
    EXPECT_FALSE(terminating("W1"));  // booted by another user
    EXPECT_FALSE(terminating("R1"));  // in use

    configure(std::string(HALVEX) + "HX_BLOCK_REUSE = true\n");
    ZvConfig::this_cluster->set_hx_active(1);
    cycle();
    EXPECT_EQ(sim->releasedBlocks(), std::vector<std::string>{"I1"});
}

// A starting step waiting on an initialized block frees it and charges it
// at V0 with weight 1; a free block it waits on is not charged; its own
// block is charged only through the step.
TEST_F(HardHalvexSetupTest, BlocksFreedForAStartingStepAreWeightedAndChargedOnce) {
    HxSim *sim = install(MACHINE);
    cycle();  // the blocks exist
    cmStep *starting = halvexStep("c1.5.0", "R1", true, STATE_IDLE);
    starting->waitingOnBlocks().insert(string("W1"));
    starting->waitingOnBlocks().insert(string("F1"));
    starting->waitingOnBlocks().insert(string("NONE"));
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    collection->startingCMStepContainerList.push_back(
        new StartingCMStepContainer(starting, TERMINATE, NOW));
    // W1 is listed as terminating already, and also waited on; R1, the
    // step's own block, is listed too.
    cmHxBlockManager *blocks = process->hx_block_manager;
    ZV_LOCK_WRITE(blocks->lock, "hx_block_manager.lock");
    blocks->addTerminatingAndAvailableBlock("W1");
    blocks->addTerminatingAndAvailableBlock("R1");
    ZV_LOCK_RELEASE(blocks->lock, "hx_block_manager.lock");

    LogCapture log(DBG_SCHEDULE);
    cycle();
    std::vector<std::string> released = sim->releasedBlocks();
    EXPECT_NE(std::find(released.begin(), released.end(), "W1"), released.end());
    EXPECT_TRUE(terminating("W1"));
    ASSERT_NE(block("W1"), nullptr);
    EXPECT_EQ(block("W1")->reuseWeight(), 1);
    const std::string text = log->text();
    size_t first = text.find("HX: +V0..0(hx_block=W1)\n");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("HX: +V0..0(hx_block=W1)\n", first + 1), std::string::npos) << text;
    EXPECT_FALSE(log->contains("HX: +V0..0(hx_block=F1)\n"));
    EXPECT_FALSE(log->contains("HX: +V0..0(hx_block=R1)\n"));
    EXPECT_TRUE(log->contains("HX: -V0..0(step=c1.5.0,hx_block=R1)\n")) << text;
    // The inventory closes the set-up.
    EXPECT_TRUE(log->contains("ZV: HX: Midplane=M0000(")) << text;
    EXPECT_TRUE(log->contains("] IOLinks=32 Block=R1(")) << text;
}

TEST_F(HardHalvexSetupTest, AnUnchangedMachineSaysNothingToFairShare) {
    configure(std::string(HALVEX) + "FAIR_SHARE_TOTAL_SHARES = 10\n");
    install("machine 2 1 1 1\n");
    LogCapture log(DBG_FAIRSHARE);
    cycle();
    EXPECT_TRUE(log->contains(std::string("FAIRSHARE: ") + FN +
                              ": number_of_HX_cnodes has been changed from"))
        << log->text();
    log->clear();
    cycle();
    EXPECT_FALSE(log->contains("FAIRSHARE")) << log->text();
}

}  // namespace
