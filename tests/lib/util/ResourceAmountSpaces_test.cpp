// The virtual operations of an amount over a timeline that grows, loses a
// space in the middle and reuses its slot, as the planner's adds and removals
// do, and changed through a copy assigned back, checked after every step
// (each check reads and tests every span) against a plain model holding one
// value per position.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/util/ResourceAmount.h"
#include "lib/util/ResourceAmountUnsigned.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// What the amount should read: the real value and one value per position.
template <class T>
struct Model {
    bool free;
    T real = 0;
    std::vector<T> at{T(0)};

    T bound(T a, T b) const { return free ? std::min(a, b) : std::max(a, b); }
    T range(int from, int to) const {
        T r = at[from];
        for (int p = from + 1; p <= to; ++p) r = bound(r, at[p]);
        return r;
    }
    // Exact arithmetic, so neither form wraps.
    bool fits(T r, T amount, T limit) const {
        __int128 rr = r, a = amount, l = limit;
        return free ? rr - a >= l : rr + a <= l;
    }
    // The running bound from current to last, tested at each step.
    int test(int current, int last, T amount, T limit, int &failed) const {
        failed = -1;
        T r = at[current];
        for (int q = current; q == current || q <= last; ++q) {
            r = bound(r, at[q]);
            if (!fits(r, amount, limit)) {
                failed = q;
                return 0;
            }
        }
        return 1;
    }
    void change(int from, int to, long long d) {
        for (int p = std::max(from, 0); p <= to && p < static_cast<int>(at.size()); ++p)
            at[p] = T(at[p] + T(d));
    }
};

enum Op { ADD, REMOVE, VIRTUAL, REAL, WINDOW, ASSIGNED };
struct Step {
    const char *what;
    Op op;
    int a, b;  // ADD/REMOVE: the position; VIRTUAL, ASSIGNED: from, to; WINDOW: current, last
    long long d;
};

// Values stay non-negative, so the same script serves the unsigned form.
const Step SCRIPT[] = {
    {"real value on V0", REAL, 0, 0, 7},
    {"add V1", ADD, 1, 0, 0},
    {"add V2", ADD, 2, 0, 0},
    {"charge V1..V2", VIRTUAL, 1, 2, 3},
    {"add V1 before the charged ones", ADD, 1, 0, 0},
    {"charge V2 only", VIRTUAL, 2, 2, 4},
    {"add V4", ADD, 4, 0, 0},
    {"add V5: past the first slots", ADD, 5, 0, 0},
    {"add V6", ADD, 6, 0, 0},
    {"charge V5..V6", VIRTUAL, 5, 6, 6},
    {"look at V1..V5", WINDOW, 1, 5, 0},
    {"real change to the last interfering", REAL, 5, 0, 2},
    {"give back V3..V4", VIRTUAL, 3, 4, -1},
    {"remove V3 in the middle", REMOVE, 3, 0, 0},
    {"remove V1", REMOVE, 1, 0, 0},
    {"reuse a spare slot at V2", ADD, 2, 0, 0},
    {"charge the reused V2", VIRTUAL, 2, 2, 5},
    {"reuse the other at the end", ADD, 6, 0, 0},
    {"look at V2 alone", WINDOW, 2, 2, 0},
    {"look past the current", WINDOW, 4, 2, 0},
    {"look at V0..V6", WINDOW, 0, 6, 0},
    {"remove V6", REMOVE, 6, 0, 0},
    {"grow far past the first slots", ADD, 6, 0, 0},
    {"", ADD, 7, 0, 0},
    {"", ADD, 8, 0, 0},
    {"", ADD, 9, 0, 0},
    {"charge V7..V9", VIRTUAL, 7, 9, 2},
    {"look at V3..V9", WINDOW, 3, 9, 0},
    {"a copy charged V4..V6 and assigned back", ASSIGNED, 4, 6, 3},
    {"a copy given back V3..V9 and assigned back", ASSIGNED, 3, 9, -1},
    {"remove V2", REMOVE, 2, 0, 0},
    {"reuse it at V8", ADD, 8, 0, 0},
    {"look at V1..V8", WINDOW, 1, 8, 0},
    {"a copy of the reused V8 charged", ASSIGNED, 8, 8, 9},
    {"a copy given back V0..V9", ASSIGNED, 0, 9, -1},
};

template <class T>
class Driver {
public:
    Driver(ResourceAmount<T> &amount, bool free) : amount(amount) { model.free = free; }

    void run() {
        check("fresh");
        for (const Step &s : SCRIPT) {
            apply(s);
            check(s.what);
        }
    }

private:
    void apply(const Step &s) {
        const int n = vs.getNumberVirtualSpaces();
        switch (s.op) {
            case ADD:  // a new last position moved down to a, as the planner adds
                vs.setNumberVirtualSpaces(n + 1);
                for (int j = n; j > s.a; --j) vs.vsSwap(j - 1, j);
                amount.resetVirtual(s.a);
                model.at.insert(model.at.begin() + s.a, s.a == 0 ? model.real : model.at[s.a - 1]);
                break;
            case REMOVE:  // its slot stays just past the used positions
                for (int j = s.a; j < n - 1; ++j) vs.vsSwap(j, j + 1);
                vs.setNumberVirtualSpaces(n - 1);
                model.at.erase(model.at.begin() + s.a);
                break;
            case VIRTUAL:
                if (s.d >= 0)
                    amount.increaseVirtual(T(s.d), s.a, s.b);
                else
                    amount.decreaseVirtual(T(-s.d), s.a, s.b);
                model.change(s.a, s.b, s.d);
                break;
            case REAL:
                amount.increaseReal(T(s.d), s.a);
                model.real = T(model.real + T(s.d));
                model.change(0, s.a, s.d);
                break;
            case WINDOW:
                vs.setCurrentVirtualSpace(s.a);
                vs.setLastInterferingVirtualSpace(s.b);
                break;
            case ASSIGNED: {
                ResourceAmount<T> copy(amount);
                if (s.d >= 0)
                    copy.increaseVirtual(T(s.d), s.a, s.b);
                else
                    copy.decreaseVirtual(T(-s.d), s.a, s.b);
                amount = copy;
                model.change(s.a, s.b, s.d);
                break;
            }
        }
    }

    void check(const char *what) {
        SCOPED_TRACE(std::string("after: ") + what);
        const int n = vs.getNumberVirtualSpaces();
        ASSERT_EQ(static_cast<int>(model.at.size()), n);
        EXPECT_EQ(amount.getReal(), model.real);
        for (int p = 0; p < n; ++p) EXPECT_EQ(amount.getVirtual(p), model.at[p]) << "V" << p;
        for (int from = 0; from < n; ++from)
            for (int to = from; to < n; ++to)
                EXPECT_EQ(amount.getVirtual(from, to), model.range(from, to))
                    << "V" << from << "..V" << to;
        const int c = vs.getCurrentVirtualSpace(), l = vs.getLastInterferingVirtualSpace();
        if (c >= n || l >= n) return;
        EXPECT_EQ(amount.getVirtual(), model.range(c, std::max(c, l)));
        // Fixed limits, and each value of the window and its neighbours, so
        // that a test meets every value at the edge of fitting.
        std::vector<T> limits{T(0), T(3), T(7), T(10), T(16)};
        for (int p = c; p <= l; ++p)
            for (long long e : {-1, 0, 1}) limits.push_back(T(model.at[p] + T(e)));
        for (T limit : limits)
            for (T request : {T(0), T(1), T(4)}) {
                int failed = -2, expectedFailed = -2;
                const int expected = model.test(c, l, request, limit, expectedFailed);
                EXPECT_EQ(amount.testVirtual(request, limit, failed), expected)
                    << request << " within " << limit;
                EXPECT_EQ(failed, expectedFailed) << request << " within " << limit;
            }
    }

    VirtualSpaces &vs = virtual_spaces();
    ResourceAmount<T> &amount;
    Model<T> model;
};

class ResourceAmountSpaces : public ::testing::Test {
protected:
    void SetUp() override {
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(1);
    }
    void TearDown() override { vs.resetForTesting(); }
    VirtualSpaces &vs = virtual_spaces();
};

TEST_F(ResourceAmountSpaces, FreeAmountReadsWhatTheModelHolds) {
    ResourceAmount<int> amount(FREE_CONNOTATION);
    Driver<int>(amount, true).run();
}

TEST_F(ResourceAmountSpaces, UsedAmountReadsWhatTheModelHolds) {
    ResourceAmount<int> amount(USED_CONNOTATION);
    Driver<int>(amount, false).run();
}

TEST_F(ResourceAmountSpaces, UnsignedAmountReadsWhatTheModelHolds) {
    ResourceAmountUnsigned<unsigned long, long> amount;
    Driver<unsigned long>(amount, false).run();
}

// A copy taken past the first slots keeps every value and changes apart.
TEST_F(ResourceAmountSpaces, ACopyKeepsEverySpaceAndStaysApart) {
    vs.setNumberVirtualSpaces(8);
    ResourceAmount<int> a(FREE_CONNOTATION), small(FREE_CONNOTATION);
    for (int p = 0; p < 8; ++p) a.increaseVirtual(p + 1, p, p);
    ResourceAmount<int> b(a);
    small = a;
    a.increaseVirtual(100, 0, 7);
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(b.getVirtual(p), p + 1);
        EXPECT_EQ(small.getVirtual(p), p + 1);
        EXPECT_EQ(a.getVirtual(p), p + 101);
    }
}

}  // namespace
