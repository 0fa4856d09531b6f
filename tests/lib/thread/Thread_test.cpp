// The inline layer of Thread: start hands its arguments to the
// factory unchanged and reports the result; getThread asks the factory. A
// fake factory stands in for origin_thread.
#include "lib/thread/Thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/lib/thread/TraceLines.h"
#include "tests/support/LogCapture.h"

namespace {

// Answers every start with a chosen result and remembers what it was given.
class FakeFactory : public Thread {
public:
    FakeFactory() : Thread(0, "fake") {}
    int start_thread(ThreadAttrs &attrs, void (*fn)(), int option, const char *name) override {
        return remember(attrs, reinterpret_cast<void *>(fn), nullptr, nullptr, option, name);
    }
    int start_thread(ThreadAttrs &attrs, void (*fn)(void *), void *arg, int option,
                     const char *name) override {
        return remember(attrs, reinterpret_cast<void *>(fn), arg, nullptr, option, name);
    }
    int start_thread(ThreadAttrs &attrs, void (*fn)(void *, void *), void *arg1, void *arg2,
                     int option, const char *name) override {
        return remember(attrs, reinterpret_cast<void *>(fn), arg1, arg2, option, name);
    }
    Thread *current_thread() override { return this; }

    int result = 0;
    ThreadAttrs *attrs = nullptr;
    void *fn = nullptr, *arg1 = nullptr, *arg2 = nullptr;
    int option = -1;
    const char *name = nullptr;

private:
    int remember(ThreadAttrs &a, void *f, void *x, void *y, int o, const char *n) {
        attrs = &a;
        fn = f;
        arg1 = x;
        arg2 = y;
        option = o;
        name = n;
        return result;
    }
};

void entry0() {}
void entry1(void *) {}
void entry2(void *, void *) {}

class ThreadStart : public ::testing::Test {
protected:
    void SetUp() override {
        saved = Thread::origin_thread;
        Thread::origin_thread = &fake;
    }
    void TearDown() override { Thread::origin_thread = saved; }
    FakeFactory fake;
    Thread *saved = nullptr;
};

const char *const START0 = "static int Thread::start(ThreadAttrs&, void (*)(), int, const char*)";
const char *const START1 =
    "static int Thread::start(ThreadAttrs&, void (*)(void*), void*, int, const char*)";
const char *const START2 =
    "static int Thread::start(ThreadAttrs&, void (*)(void*, void*), void*, void*, int, const "
    "char*)";

}  // namespace

TEST_F(ThreadStart, EachFormHandsItsArgumentsUnchanged) {
    int a = 0, b = 0;
    fake.result = 4;
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry0, 0, "cm::negotiateThread"), 4);
    EXPECT_EQ(fake.attrs, &Thread::default_attrs);
    EXPECT_EQ(fake.fn, reinterpret_cast<void *>(entry0));
    EXPECT_STREQ(fake.name, "cm::negotiateThread");
    EXPECT_EQ(fake.option, 0);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry1, &a, 2,
                            "cmReservation::reservationNotifyThread"),
              4);
    EXPECT_EQ(fake.fn, reinterpret_cast<void *>(entry1));
    EXPECT_EQ(fake.arg1, &a);
    EXPECT_EQ(fake.option, 2);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry2, &a, &b, 0, "two"), 4);
    EXPECT_EQ(fake.fn, reinterpret_cast<void *>(entry2));
    EXPECT_EQ(fake.arg1, &a);
    EXPECT_EQ(fake.arg2, &b);
    EXPECT_STREQ(fake.name, "two");
}

TEST_F(ThreadStart, MinusNinetyNineIsReturnedSilently) {
    LogCapture log(~0ULL);
    fake.result = -99;
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry0, 0, "a"), -99);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry1, nullptr, 0, "b"), -99);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry2, nullptr, nullptr, 0, "c"), -99);
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(ThreadStart, OtherNegativeResultsAreLoggedWithTheErrorText) {
    LogCapture log(0);
    fake.result = -EAGAIN;
    int count = Thread::active_thread_list.count();
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry0, 0, "a"), -EAGAIN);
    fake.result = -ENOMEM;
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry1, nullptr, 0, "b"), -ENOMEM);
    fake.result = -EPERM;
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry2, nullptr, nullptr, 0, "c"), -EPERM);
    auto lines = bodies(log.printer());
    ASSERT_EQ(lines.size(), 3u);
    auto want = [&](const char *f, const char *reason) {
        return std::string(f) +
               ": Unable to allocate thread, running thread count = " + std::to_string(count) +
               ".  Reason is " + reason + "\n";
    };
    EXPECT_EQ(lines[0], want(START0, "Resource temporarily unavailable"));
    EXPECT_EQ(lines[1], want(START1, "Cannot allocate memory"));
    EXPECT_EQ(lines[2], want(START2, "Operation not permitted"));
}

TEST_F(ThreadStart, SuccessIsLoggedOnlyWithBitFourOfTheDefaultPrinter) {
    LogCapture log(DBG_LOCKING | DBG_STREAM);
    fake.result = 7;
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry1, nullptr, 0, "a"), 7);
    EXPECT_TRUE(log->lines().empty());
    log->setEnabled(0x10);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry1, nullptr, 0, "a"), 7);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry0, 0, "a"), 7);
    auto lines = bodies(log.printer());
    ASSERT_EQ(lines.size(), 2u);
    std::string count = std::to_string(Thread::active_thread_list.count());
    EXPECT_EQ(lines[0], std::string(START1) +
                            ": Allocated new thread, running thread count = " + count + "\n");
    EXPECT_EQ(lines[1], std::string(START0) +
                            ": Allocated new thread, running thread count = " + count + "\n");
}

TEST_F(ThreadStart, SuccessIsNotLoggedWithoutADefaultPrinter) {
    Printer *previous = Printer::setDefPrinter(nullptr);
    fake.result = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry0, 0, "a"), 1);
    std::string err = testing::internal::GetCapturedStderr();
    Printer::setDefPrinter(previous);
    EXPECT_EQ(err, "");
}

TEST(ThreadGetThread, NullWithoutOriginAndAskedOfItOtherwise) {
    Thread *saved = Thread::origin_thread;
    Thread::origin_thread = nullptr;
    EXPECT_EQ(Thread::getThread(), nullptr);
    EXPECT_EQ(Thread::start(Thread::default_attrs, entry0, 0, "x"), -ENOSYS);
    FakeFactory fake;
    Thread::origin_thread = &fake;
    EXPECT_EQ(Thread::getThread(), &fake);
    Thread::origin_thread = saved;
}

TEST(ThreadObject, CarriesItsRemoteMachine) {
    Thread t(12, "worker", 2);
    EXPECT_EQ(t.number(), 12);
    EXPECT_STREQ(t.name(), "worker");
    EXPECT_EQ(t.option(), 2);
    EXPECT_EQ(t.getRemoteMachine(), nullptr);
    Machine *m = reinterpret_cast<Machine *>(&t);  // any address will do
    t.setRemoteMachine(m);
    EXPECT_EQ(t.getRemoteMachine(), m);
    ThreadAttrs a;
    EXPECT_EQ(t.start_thread(a, entry0, 0, "x"), -ENOSYS);  // a plain thread is no factory
}
