// ZvError::explain on the default printer: level 0 the newest reason,
// level 1 the whole chain, newest first.
#include "lib/fwork/ZvError.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/LogCapture.h"

namespace {

TEST(ZvError, ExplainPrintsTheReasonsItsLevelAsksFor) {
    ZvError newest(string("the reply broke a bound"), new ZvError(string("the first reason")));
    struct Case {
        int level;
        const char *printed;
    } cases[] = {
        {0, "the reply broke a bound\n"},
        {1, "the reply broke a bound\nthe first reason\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        newest.explain(c.level);
        EXPECT_EQ(std::string(log->text().c_str()), c.printed) << c.level;
    }
}

}  // namespace
