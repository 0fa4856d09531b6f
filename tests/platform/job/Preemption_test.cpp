#include "lib/job/Preemption.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(TerminateTypeNames, EachTypeHasItsOwnNameAndOthersOneForAll) {
    struct Case {
        int type;
        const char *name;
    };
    const Case cases[] = {
        {TERMINATE_BY_REMOVE, "TERMINATE_BY_REMOVE"},
        {TERMINATE_BY_VACATE, "TERMINATE_BY_VACATE"},
        {TERMINATE_BY_USER_HOLD, "TERMINATE_BY_USER_HOLD"},
        {TERMINATE_BY_SYSTEM_HOLD, "TERMINATE_BY_SYSTEM_HOLD"},
        {TERMINATE_BY_SIGNAL, "TERMINATE_BY_SIGNAL"},
        {5, "TERMINATE_BY_UNKNOWN"},
        {-1, "TERMINATE_BY_UNKNOWN"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(enum_to_string(static_cast<TerminateType_t>(c.type)), c.name) << c.type;
}

}  // namespace
