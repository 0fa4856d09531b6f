#include "lib/config/ZvCluster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/fwork/Debug.h"
#include "lib/util/Expression.h"
#include "tests/support/LogCapture.h"

namespace {

std::string formatted(EXPR *e) {
    if (e == nullptr) return "(null)";
    char *text = FormatExpression2(e);
    std::string s = text;
    free(text);
    return s;
}

// The priority expressions are parsed with the statements; text that does
// not parse is warned about where it stands and replaced by the built-in.
TEST(ZvCluster, PriorityExpressionsParsedWithTheReading) {
    const struct {
        const char *key;
        const char *value;
        const char *sysprio;
        const char *machprio;
        const char *warning;  // or null
    } cases[] = {
        {"SYSPRIO", "QDate * (2 + UserPrio)", "SYSPRIO = QDate * (2 + UserPrio)", "(null)",
         nullptr},
        {"SYSPRIO", "QDate *", "SYSPRIO = 0", "(null)",
         "cfg, line 7: the expression \"QDate *\" of SYSPRIO does not parse; the built-in "
         "expression \"0\" is used.\n"},
        {"MACHPRIO", "1) || (1", "(null)", "MACHPRIO = 0 - LoadAvg",
         "cfg, line 7: the expression \"1) || (1\" of MACHPRIO does not parse; the built-in "
         "expression \"0 - (LoadAvg)\" is used.\n"},
        {"MACHPRIO", "Cpus - LoadAvg", "(null)", "MACHPRIO = Cpus - LoadAvg", nullptr},
        {"SYSPRIO", "", "(null)", "(null)", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        LogCapture log;
        ZvCluster cluster;
        EXPECT_EQ(cluster.sysprio_expr(), nullptr);
        cluster.addStatement(c.key, c.value, "cfg", 7);
        EXPECT_EQ(formatted(cluster.sysprio_expr()), c.sysprio);
        EXPECT_EQ(formatted(cluster.machprio_expr()), c.machprio);
        if (c.warning != nullptr)
            EXPECT_TRUE(log->contains(c.warning)) << log->text();
        else
            EXPECT_FALSE(log->contains("does not parse")) << log->text();
    }
}

// A re-read replaces the statements and with them the parsed expressions.
TEST(ZvCluster, RereadReplacesTheExpressions) {
    ZvCluster cluster;
    cluster.addStatement("SYSPRIO", "1", "cfg", 1);
    ConfigStringContainer *fresh = new ConfigStringContainer;
    fresh->addExpression("SYSPRIO", "2 + 2", 3);
    cluster.setStatements(fresh, "cfg");
    EXPECT_EQ(formatted(cluster.sysprio_expr()), "SYSPRIO = 2 + 2");
    ConfigStringContainer *none = new ConfigStringContainer;
    cluster.setStatements(none, "cfg");
    EXPECT_EQ(cluster.sysprio_expr(), nullptr);
}

}  // namespace
