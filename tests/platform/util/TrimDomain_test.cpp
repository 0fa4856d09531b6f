// Host names without their domain, addresses whole.
#include "lib/util/TrimDomain.h"

#include <gtest/gtest.h>

namespace {

TEST(TrimDomain, NamesLoseTheirDomainAndAddressesStayWhole) {
    const struct {
        const char *host;
        const char *shown;
    } cases[] = {
        {"node1.example.com", "node1"},
        {"node1", "node1"},
        {"127.0.0.1", "127.0.0.1"},
        {"10.1.2.3", "10.1.2.3"},
        {"::1", "::1"},
        {"fe80::1.2.3.4", "fe80::1.2.3.4"},
        {"10.1.2", "10"},  // no address: a name whose first part is numeric
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_STREQ(trim_domain(c.host).c_str(), c.shown);
    }
    EXPECT_STREQ(trim_domain(nullptr).c_str(), "");
}

}  // namespace
