/*
 * Checks the tracing of reference counts and the counting primitive beneath it. A RefTrace wraps
 * the actual change, passed in as a callable: it runs the callable, logs the resulting count with
 * the object's name or address and the caller's label, and returns that count. Named routes a
 * context's counting through it, Anonymous counts on its own atomic. LogCapture selects the debug
 * categories in force and collects the lines.
 */
#include "lib/sdo/RefCount.h"

#include <gtest/gtest.h>

#include "lib/fwork/Debug.h"
#include "lib/sdo/Context.h"
#include "tests/support/LogCapture.h"

namespace {

// A context that logs its references by name, as the named classes do.
class Named : public Context {
public:
    explicit Named(const char *name_) : name(name_) {}
    int get_ref(const char *label) override {
        return trace.up(name.c_str(), label, [&] { return Context::get_ref(label); });
    }
    int rel_ref(const char *label) override {
        // The callable may delete this object, and its name with it. The trace is static, so it
        // remains valid until down() has returned.
        return trace.down(name.c_str(), label, [&] { return Context::rel_ref(label); });
    }

    static constexpr RefTrace trace{"THING"};

private:
    string name;
};

// A class without a name: identified by its address.
class Anonymous {
public:
    int get_ref(const char *label) {
        // ref_count_change() returns the count after the change, which is the number that gets
        // logged. Nothing is deleted at 0 here, so the object can live on the stack.
        return trace.up(this, label, [&] { return ref_count_change(ref_count, 1); });
    }
    int rel_ref(const char *label) {
        return trace.down(this, label, [&] { return ref_count_change(ref_count, -1); });
    }

    static constexpr RefTrace trace{"Anonymous"};

private:
    std::atomic<int> ref_count{0};
};

bool endsWith(const std::string &line, const std::string &tail) {
    // The size test must come first: for a line shorter than the tail the unsigned subtraction
    // would wrap round, and compare() would throw.
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(RefTrace, LogsEachChangeByName) {
    LogCapture log(DBG_REFCOUNT);
    Named *n = new Named("step7.0");
    n->get_ref("int f()");
    n->rel_ref(nullptr);  // deletes it; the line still names it
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        endsWith(lines[0], "+REF(THING): step7.0: count incremented to 1, label int f().\n"))
        << lines[0];
    // A null label is written as NULL.
    EXPECT_TRUE(endsWith(lines[1], "-REF(THING): step7.0: count decremented to 0, label NULL.\n"))
        << lines[1];
}

TEST(RefTrace, LogsByAddress) {
    LogCapture log(DBG_REFCOUNT);
    Anonymous a;
    a.get_ref("caller");
    a.rel_ref("caller");
    char address[32];
    // The expected address is formatted with %p here too, as its textual form differs between C
    // libraries.
    snprintf(address, sizeof address, "%p", static_cast<void *>(&a));
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(endsWith(lines[0], std::string("+REF(Anonymous): ") + address +
                                       ": count incremented to 1, label caller.\n"))
        << lines[0];
    EXPECT_TRUE(endsWith(lines[1], std::string("-REF(Anonymous): ") + address +
                                       ": count decremented to 0, label caller.\n"))
        << lines[1];
}

TEST(RefTrace, SilentWhenTheCategoryIsOff) {
    LogCapture log(DBG_MACHINE);
    Named *n = new Named("quiet");
    // Tracing off must not mean counting off: the counts are still changed and returned, and the
    // release still deletes the object.
    EXPECT_EQ(n->get_ref("x"), 1);
    EXPECT_EQ(n->rel_ref("x"), 0);
    EXPECT_TRUE(log->lines().empty());
}

// The machine form needs both categories and is written as an always line.
TEST(RefTrace, MachineFormNeedsRefcountAndMachine) {
    constexpr RefTrace machine("MACHINE", RefTrace::MACHINE);
    struct Case {
        uint64_t enabled;
        bool written;
    } cases[] = {{DBG_REFCOUNT, false}, {DBG_MACHINE, false}, {DBG_REFCOUNT | DBG_MACHINE, true}};
    for (const Case &c : cases) {
        LogCapture log(c.enabled);
        // The callable merely returns 3, which shows that up() logs and returns whatever it
        // yields, whether or not a line is written.
        EXPECT_EQ(machine.up("node1", "f", [] { return 3; }), 3);
        EXPECT_EQ(log->count("+REF(MACHINE): node1: count incremented to 3, label f.\n"),
                  c.written ? 1u : 0u)
            << c.enabled;
    }
}

TEST(RefCountDeathTest, ReleasingBelowZeroAborts) {
    EXPECT_DEATH(
        {
            std::atomic<int> count{0};
            ref_count_change(count, -1);
        },
        "");
}

}  // namespace
