// Reservation identifiers completed to their full form.
#include "lib/api/ReservationId.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "lib/api/ProcId.h"
#include "tests/support/TestConfig.h"

namespace {

// Covers a bare number, a number with ".r", a host in short or full form, and an identifier with a
// further number after the "r", which stays as it is.
TEST(ReservationId, CompletesShortFormsAndRefusesOthers) {
    ASSERT_EQ(readTestConfiguration("CENTRAL_MANAGER_LIST = 127.0.0.1\n"
                                    "machine 127.0.0.1 {\n}\n"
                                    "machine node1.example.org {\n}\n"),
              0);
    // A global that supplies the host when the word names none: "12" becomes "127.0.0.1.12.r".
    std::snprintf(OfficialHostname, sizeof OfficialHostname, "%s", "127.0.0.1");
    const struct {
        const char *word;
        int result;
        // For a refused word this is the word itself, since formFullRid must leave its argument
        // unchanged when it returns -1.
        const char *full;
    } cases[] = {
        {"12", 0, "127.0.0.1.12.r"},
        {"12.r", 0, "127.0.0.1.12.r"},
        {"node1.example.org.7", 0, "node1.example.org.7.r"},
        {"node1.7.r", 0, "node1.example.org.7.r"},
        {"127.0.0.1.3.r.2", 0, "127.0.0.1.3.r.2"},
        {"", -1, ""},
        {"r", -1, "r"},
        {"node1.x.r", -1, "node1.x.r"},
        {".5", -1, ".5"},
        {"0", -1, "0"},
        {"12.r.", -1, "12.r."},
    };
    for (const auto &c : cases) {
        string id(c.word);
        EXPECT_EQ(formFullRid(id), c.result) << c.word;
        EXPECT_STREQ(id.c_str(), c.full) << c.word;
    }
    // Cleared again because the global outlives this test.
    OfficialHostname[0] = '\0';
}

}  // namespace
