#include "lib/config/ZvWindowIds.h"

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"

// Two writers must not race on the flag: it changes under the list's lock
// held for write.
TEST(ZvWindowIds, ConsiderFlagChangesUnderTheWriteLock) {
    ZvWindowIds w;
    LogCapture log(DBG_LOCKING);
    w.setConsiderFlag(true);
    EXPECT_EQ(log->count("Attempting to lock Adapter Window List for write"), 1u);
    EXPECT_EQ(log->count("for read"), 0u);
    EXPECT_TRUE(w.considerFlag());
    w.setConsiderFlag(false);
    EXPECT_FALSE(w.considerFlag());
}
