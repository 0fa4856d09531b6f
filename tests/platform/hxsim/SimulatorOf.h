// A simulated control system of a description text, for tests; a text that
// does not parse fails the test and leaves the simulator's empty machine.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/hxsim/HxSim.h"

inline std::unique_ptr<HxSim> simulatorOf(const std::string &description) {
    HxSimMachine machine;
    std::string error;
    EXPECT_TRUE(HxSimMachine::parse(description, machine, error)) << error;
    return std::make_unique<HxSim>(std::move(machine));
}
