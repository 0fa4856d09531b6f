/*
 * Takes expression texts through scanning, evaluation as an int, a truth value or a float, and
 * formatting back to text. Names in an expression are looked up in Vars contexts, which the tests
 * fill beforehand and which log what was asked of them. A scan answers null for text it refuses;
 * otherwise the test releases the tree with free_expr, and formatted text with free. Evaluation
 * answers 0 or an error code and hands its result back through the last argument.
 */
#include "lib/util/Expression.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "lib/sdo/Context.h"
#include "lib/sdo/Element.h"

namespace {

// Answers the names it was given; an element it cannot convert answers as a
// context does.
class Vars : public Context {
public:
    // The setters return the object itself, so that a context can be filled in one chained
    // statement.
    Vars &i(const char *n, int v) {
        ints[n] = v;
        return *this;
    }
    Vars &f(const char *n, double v) {
        floats[n] = v;
        return *this;
    }
    Vars &s(const char *n, const char *v) {
        texts[n] = v;
        return *this;
    }
    // Integers are tried first, then floats, then strings, so a name entered in several maps
    // answers as an integer. Testing with count before indexing matters, because operator[] on a
    // map would insert the missing name.
    Element *fetch(const char *name) override {
        // Logged before the lookup, so names that are not found are recorded too; the semicolon
        // marks where a name ends.
        fetched += std::string(name) + ";";
        if (ints.count(name)) return Element::allocate_int(ints[name]);
        if (floats.count(name)) return Element::allocate_float(floats[name]);
        if (texts.count(name)) return Element::allocate_string(texts[name].c_str());
        // Answers the context itself, an element that is neither number nor string, which
        // evaluation has to report as a type mismatch.
        if (std::string(name) == "Self") return this;
        return nullptr;
    }
    std::map<std::string, int> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::string> texts;
    std::string fetched;
};

struct Case {
    const char *text;
    int rc;  // 0, or the ExprError
    int value;
};

TEST(Expression, EvaluatesIntegersAndFailsCleanly) {
    Vars step;
    // Big is the largest int: Big + 1 still fits 64-bit arithmetic but not the int result, while
    // other rows overflow the 64-bit range itself. LoadAvg * 4 is 1.75 * 4 = 7.0 and comes back as
    // 7.
    step.i("QDate", 100).i("UserPrio", 7).f("LoadAvg", 1.75).s("Arch", "x86").i("Big", 2147483647);
    const Case cases[] = {
        {"X = 1 + 2 * 3", 0, 7},
        {"X = (1 + 2) * 3", 0, 9},
        {"X = 10 - 4 - 3", 0, 3},
        {"X = 2 * -3", 0, -6},
        {"X = 17 % 5", 0, 2},
        {"X = 7 / 2", 0, 3},
        {"X = -7 / 2", 0, -3},
        {"X = QDate - UserPrio * 10", 0, 30},
        {"X = LoadAvg * 4", 0, 7},
        {"X = 1 < 2 && 2 <= 2 && !(3 > 4) && 4 >= 4", 0, 1},
        {"X = 1 == 2 || 2 != 2", 0, 0},
        {"X = Arch == \"x86\"", 0, 1},
        {"X = Arch < \"y\"", 0, 1},
        {"X = 0 && Missing", 0, 0},  // the right side is never looked up
        {"X = 1 || 1 / 0", 0, 1},
        {"X = 2.5e1 + .5", 0, 25},  // decimals are truncated toward zero
        {"X = 0 - 2.5", 0, -2},
        {"X = Missing + 1", EXPR_UNKNOWN_NAME, 0},
        {"X = Arch + 1", EXPR_TYPE_MISMATCH, 0},
        {"X = Arch == 1", EXPR_TYPE_MISMATCH, 0},
        {"X = !Arch", EXPR_TYPE_MISMATCH, 0},
        {"X = Arch", EXPR_TYPE_MISMATCH, 0},
        {"X = Self", EXPR_TYPE_MISMATCH, 0},
        {"X = 1.5 % 2", EXPR_TYPE_MISMATCH, 0},
        {"X = 1 / 0", EXPR_DIVIDE_BY_ZERO, 0},
        {"X = 1 % (2 - 2)", EXPR_DIVIDE_BY_ZERO, 0},
        {"X = 1.0 / 0", EXPR_DIVIDE_BY_ZERO, 0},
        {"X = Big + 1", EXPR_OUT_OF_RANGE, 0},
        {"X = 9223372036854775807 + 1", EXPR_OUT_OF_RANGE, 0},
        {"X = -9223372036854775807 - 1 - 1", EXPR_OUT_OF_RANGE, 0},
        {"X = 1e308 * 10", EXPR_OUT_OF_RANGE, 0},
        {"X = 3e9", EXPR_OUT_OF_RANGE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPR *e = scan(c.text);
        ASSERT_NE(e, nullptr);
        // No row evaluates to -999, so finding it afterwards proves that a failed evaluation left
        // the caller's variable alone.
        int value = -999;
        EXPECT_EQ(evaluate_int(e, &step, value), c.rc);
        EXPECT_EQ(value, c.rc == 0 ? c.value : -999);
        free_expr(e);
    }
    // The log covers all rows, since they share one context. Two rows mention Missing, but 0 &&
    // Missing must not look it up; first and last occurrence therefore coincide, at the entry from
    // Missing + 1.
    EXPECT_EQ(step.fetched.find("Missing;"), step.fetched.rfind("Missing;"));
}

TEST(Expression, TextsThatDoNotParse) {
    std::string too_long = "X = " + std::string(EXPR_MAX_TEXT, '1');
    std::string too_deep =
        "X = " + std::string(EXPR_MAX_DEPTH + 1, '(') + "1" + std::string(EXPR_MAX_DEPTH + 1, ')');
    // There are no parentheses here, yet operators of one rank group to the left, so every added
    // term nests the sum before it one level deeper and the depth limit applies to the chain as
    // well.
    std::string long_chain = "X = 1";
    for (int k = 0; k < EXPR_MAX_DEPTH; k++) long_chain += " + 1";
    std::string negations = "X = " + std::string(EXPR_MAX_DEPTH + 1, '!') + "1";
    const char *texts[] = {"",
                           "X",
                           "X =",
                           "= 1",
                           "1 = 1",
                           "X == 1",
                           "X = 1 +",
                           "X = (1",
                           "X = 1)",
                           "X = 1 2",
                           "X = \"ab",
                           "X = \"\\n\"",
                           "X = 1.2.3",
                           "X = 12abc",
                           "X = 1e",
                           "X = 1 & 2",
                           "X = 1 | 2",
                           "X = a = b",
                           "X = 1; Y = 2",
                           "X = 1e999",
                           "X = 99999999999999999999",
                           "X = $a",
                           too_long.c_str(),
                           too_deep.c_str(),
                           long_chain.c_str(),
                           negations.c_str()};
    for (const char *t : texts) {
        SCOPED_TRACE(std::string(t).substr(0, 40));
        EXPR *e = scan(t);
        EXPECT_EQ(e, nullptr);
        // The pointer is null when the text was refused as expected, so this also requires
        // free_expr to accept null.
        free_expr(e);
    }
    EXPECT_EQ(scan(nullptr), nullptr);
    // The accepted side of the depth limit, two parentheses short of it.
    std::string deep_enough =
        "X = " + std::string(EXPR_MAX_DEPTH - 2, '(') + "1" + std::string(EXPR_MAX_DEPTH - 2, ')');
    EXPR *e = scan(deep_enough.c_str());
    EXPECT_NE(e, nullptr);
    free_expr(e);
}

TEST(Expression, ContextsAnswerInCallOrderAndTruthIsNonZero) {
    Vars machine, step, job;
    // Names overlap on purpose. Memory is 512 in the machine and 1 in the step, Tasks is 4 in the
    // step and 99 in the job, so the first row is true only if the earlier context wins both
    // times.
    machine.i("Memory", 512);
    step.i("Memory", 1).i("Tasks", 4);
    job.i("Tasks", 99).i("Zero", 0).f("Half", 0.5);
    struct BoolCase {
        const char *text;
        int rc;
        int value;
    } cases[] = {
        {"R = Memory == 512 && Tasks == 4", 0, 1},
        {"R = Tasks * 2", 0, 1},
        {"R = Zero", 0, 0},
        {"R = Half", 0, 1},
        {"R = Zero - 0.0", 0, 0},
        {"R = \"yes\"", EXPR_TYPE_MISMATCH, 0},
        {"R = Nobody", EXPR_UNKNOWN_NAME, 0},
    };
    for (const BoolCase &c : cases) {
        SCOPED_TRACE(c.text);
        EXPR *e = scan(c.text);
        ASSERT_NE(e, nullptr);
        // Differs from both truth values, so an untouched result cannot pass for one. Tasks * 2 is
        // 8 but must come back as 1, and Half must count as true instead of being truncated to 0
        // first.
        int value = -999;
        EXPECT_EQ(evaluate_bool(e, &machine, &step, &job, value), c.rc);
        EXPECT_EQ(value, c.rc == 0 ? c.value : -999);
        free_expr(e);
    }
    // A missing context is passed over.
    EXPR *e = scan("R = Tasks");
    int value = -1;
    // Tasks can only come from the job here: its 99 is reported as the truth value 1.
    EXPECT_EQ(evaluate_bool(e, nullptr, &job, value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(evaluate_bool(nullptr, &job, nullptr, value), EXPR_NO_EXPRESSION);
    free_expr(e);
}

// The result type does not change the arithmetic inside: Cpus / 2 divides integers, 3 / 2 = 1, and
// only then becomes 1.0, while Cpus / 2.0 gives 1.5. The value 1e300 fits a double but not a
// float, hence out of range.
TEST(Expression, FloatEvaluation) {
    Vars machine;
    machine.f("LoadAvg", 1.25).i("Cpus", 3);
    const struct {
        const char *text;
        int rc;
        float value;
    } cases[] = {
        {"MACHPRIO = 0 - (LoadAvg)", 0, -1.25f},     {"MACHPRIO = Cpus / 2", 0, 1.0f},
        {"MACHPRIO = Cpus / 2.0", 0, 1.5f},          {"MACHPRIO = 1e300", EXPR_OUT_OF_RANGE, 0},
        {"MACHPRIO = \"a\"", EXPR_TYPE_MISMATCH, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPR *e = scan(c.text);
        ASSERT_NE(e, nullptr);
        float value = -999;
        EXPECT_EQ(evaluate_float(e, &machine, value), c.rc);
        EXPECT_FLOAT_EQ(value, c.rc == 0 ? c.value : -999);
        free_expr(e);
    }
}

// Formatting keeps just the parentheses that the grouping needs. Subtraction groups to the left,
// so (a - b) - c loses them and a - (b - c) keeps them. A whole float such as 2.0 keeps its
// decimal point, without which it would scan back as an integer.
TEST(Expression, FormattedTextScansBackAlike) {
    const struct {
        const char *text;
        const char *formatted;
    } cases[] = {
        {"SYSPRIO=0", "SYSPRIO = 0"},
        {"MACHPRIO = 0 - (LoadAvg)", "MACHPRIO = 0 - LoadAvg"},
        {"X = (a - b) - c", "X = a - b - c"},
        {"X = a - (b - c)", "X = a - (b - c)"},
        {"X = (1 + 2) * 3 % 4", "X = (1 + 2) * 3 % 4"},
        {"X = a || b && c", "X = a || b && c"},
        {"X = (a || b) && c", "X = (a || b) && c"},
        {"X = !(a == b)", "X = !(a == b)"},
        {"X = - -3", "X = --3"},
        {"X = -(1 + 2)", "X = -(1 + 2)"},
        {"X = 1 < 2 == 1", "X = 1 < 2 == 1"},
        {"X = 1 < (2 == 1)", "X = 1 < (2 == 1)"},
        {"X = 0.1 + 2.0 + 1e20", "X = 0.1 + 2.0 + 1e+20"},
        {"X = .55-.2", "X = 0.55 - 0.2"},
        {"X = Arch == \"a\\\"b\\\\\"", "X = Arch == \"a\\\"b\\\\\""},
        {"DEPENDENCY = (step1 == 0) && (step2 != 9)", "DEPENDENCY = step1 == 0 && step2 != 9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPR *e = scan(c.text);
        ASSERT_NE(e, nullptr);
        char *once = FormatExpression2(e);
        ASSERT_NE(once, nullptr);
        EXPECT_STREQ(once, c.formatted);
        // Scanning the formatted text and formatting it again must change nothing, which would
        // fail if a dropped parenthesis had altered the tree.
        EXPR *again = scan(once);
        ASSERT_NE(again, nullptr);
        char *twice = FormatExpression2(again);
        EXPECT_STREQ(twice, once);
        free(once);
        free(twice);
        free_expr(e);
        free_expr(again);
    }
    EXPECT_EQ(FormatExpression2(nullptr), nullptr);
}

// The text is one expression or nothing: no ")" in it can close the
// statement's own parentheses or add to the statement.
TEST(Expression, ScanStatementTakesExactlyOneExpression) {
    // The first refused row is the telling one: simply wrapped in parentheses, a == 0) || (1 would
    // become (a == 0) || (1), which is well formed. The text therefore has to be a complete
    // expression by itself.
    const struct {
        const char *text;
        const char *formatted;  // null: refused
    } cases[] = {
        {"step1 == 0 && step2 != 9", "DEPENDENCY = step1 == 0 && step2 != 9"},
        {"(a || b) && c", "DEPENDENCY = (a || b) && c"},
        {"a == 0) || (1", nullptr},
        {"a == 0)", nullptr},
        {"a == 0; B = 1", nullptr},
        {"", nullptr},
        {"a == ", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPR *e = scan_statement("DEPENDENCY", c.text);
        if (c.formatted == nullptr) {
            EXPECT_EQ(e, nullptr);
            // A refused text leaves no tree to format or free.
            continue;
        }
        ASSERT_NE(e, nullptr);
        char *text = FormatExpression2(e);
        EXPECT_STREQ(text, c.formatted);
        free(text);
        free_expr(e);
    }
    // A null name or a null text is refused like a malformed one.
    EXPECT_EQ(scan_statement(nullptr, "1"), nullptr);
    EXPECT_EQ(scan_statement("X", nullptr), nullptr);
}

}  // namespace
