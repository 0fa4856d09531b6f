// A central manager with one machine, node1, whose job-queue daemon the
// orders under test go to; the test gives the daemon its queue.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/thread/Thread.h"
#include "tests/cm/NumberedMachine.h"
#include "tests/support/TestConfig.h"

class ScheddOrderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(readTestConfiguration("machine node1 {\n}\n"), 0);
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        ASSERT_NE(schedd, nullptr);
        numberInProcess(process.get(), schedd);
    }
    void TearDown() override {
        schedd->setScheddQueue(nullptr);
        if (step != nullptr) step->rel_ref("test");
        schedd->rel_ref("test");
    }

    std::unique_ptr<cm> process;
    cmMachine *schedd = nullptr;
    cmStep *step = nullptr;  // set by ScheddStepFixture
};

// ... and a step of that daemon, node1.9.0.
class ScheddStepFixture : public ScheddOrderFixture {
protected:
    void SetUp() override {
        ScheddOrderFixture::SetUp();
        if (HasFatalFailure()) return;
        step = new cmStep;
        step->get_ref("test");
        step->id("node1.9.0");
        step->cm_machine = schedd;  // the step's reference
        schedd->get_ref("test");
    }
};
