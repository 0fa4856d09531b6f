// The Semaphore layer over the stand-in SemInternal: the
// created forms, write/read/promotable read, promotion, demotion and release
// from several threads, the queries, and post_ready through v's slot.
#include "lib/thread/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lib/thread/Thread.h"
#include "tests/lib/thread/TraceLines.h"

// These tests take and release locks across threads, open gates and release
// on others' behalf: the compiler's lock analysis cannot follow them.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

// Test seam: who waits on a lock, read under its mutex. A waiter counted
// there sleeps in the lock: it has looked and found that it must wait.
struct SemInternalTestSeam {
    template <class T>
    static T read(SemInternal &s, const T SemInternal::*field) {
        pthread_mutex_lock(&s.mtx);
        T n = s.*field;
        pthread_mutex_unlock(&s.mtx);
        return n;
    }
    static int writers(SemInternal &s) { return read(s, &SemInternal::writers_waiting); }
    static int readers(SemInternal &s) { return read(s, &SemInternal::readers_waiting); }
    static bool promoting(SemInternal &s) { return read(s, &SemInternal::promote_waiting); }
    static unsigned long sleeps(SemInternal &s) { return read(s, &SemInternal::sleeps); }
    // The records the lock keeps for its readers (they live as long as it).
    static int records(const SemInternal &s) {
        int n = 0;
        for (const SemInternal::Holder *h = s.holders.load(); h != nullptr; h = h->next) ++n;
        return n;
    }
    // Whether the lock's own record serves a reader, listed with the others.
    static bool ownRecordListed(const SemInternal &s) {
        for (const SemInternal::Holder *h = s.holders.load(); h != nullptr; h = h->next)
            if (h == &s.first) return true;
        return false;
    }
    static SemInternal &of(Semaphore &s) { return *s.internal(); }
    static int writers(Semaphore &s) { return writers(of(s)); }
    static int readers(Semaphore &s) { return readers(of(s)); }
    static bool promoting(Semaphore &s) { return promoting(of(s)); }
    static unsigned long sleeps(Semaphore &s) { return sleeps(of(s)); }
};

namespace {

Thread *const origin = Thread::setup();

// Counts the calls that arrive through each slot.
class CountingSemaphore : public Semaphore {
public:
    using Semaphore::p;
    using Semaphore::v;
    int v() override {
        ++v_calls;
        return Semaphore::v();
    }
    int v_calls = 0;
};

}  // namespace

TEST(Semaphore, FreeLockQueries) {
    Semaphore s;
    EXPECT_TRUE(s.unlocked());
    EXPECT_FALSE(s.lockedExclusive());
    EXPECT_FALSE(s.lockedShared());
    EXPECT_EQ(s.getValue(), 1);
    EXPECT_EQ(s.sharedCount(), 0);
    EXPECT_STREQ(s.state(), "Unlocked");
    EXPECT_EQ(s.getWriteLockHolder(), nullptr);

    EXPECT_EQ(s.p(), 0);
    EXPECT_TRUE(s.lockedExclusive());
    EXPECT_EQ(s.getValue(), 0);
    EXPECT_STREQ(s.state(), "Exclusive Lock");
    EXPECT_EQ(s.getWriteLockHolder(), Thread::getThread());
    EXPECT_NE(s.getWriteLockHolder(), nullptr);
    EXPECT_EQ(s.v(), 0);
    EXPECT_EQ(s.getWriteLockHolder(), nullptr);

    EXPECT_EQ(s.pr(), 0);
    EXPECT_EQ(s.pr(), 0);
    EXPECT_TRUE(s.lockedShared());
    EXPECT_EQ(s.sharedCount(), 2);
    EXPECT_STREQ(s.state(), "Shared Lock");
    EXPECT_EQ(s.v(), 0);
    EXPECT_EQ(s.v(), 0);
    EXPECT_TRUE(s.unlocked());
    EXPECT_EQ(s.v(), -1);  // nothing held: nothing released
    EXPECT_TRUE(s.unlocked());
}

// A lock created free makes its state at its first operation and reads as
// free until then; a lock created held makes it at once.
TEST(Semaphore, AFreeLockMakesItsStateAtItsFirstOperation) {
    Semaphore s;
    EXPECT_FALSE(s.madeInternal());
    EXPECT_EQ(s.getValue(), 1);
    EXPECT_EQ(s.sharedCount(), 0);
    EXPECT_STREQ(s.state(), "Unlocked");
    EXPECT_EQ(s.getWriteLockHolder(), nullptr);
    s.prefetch();
    EXPECT_FALSE(s.madeInternal());
    EXPECT_EQ(s.pr(), 0);
    EXPECT_TRUE(s.madeInternal());
    EXPECT_STREQ(s.state(), "Shared Lock");
    EXPECT_EQ(s.v(), 0);

    Semaphore gate(0, 0);
    EXPECT_TRUE(gate.madeInternal());
    EXPECT_STREQ(gate.state(), "Exclusive Lock");
    EXPECT_EQ(gate.v(), 0);
    Semaphore shared(0, 2);
    EXPECT_EQ(shared.sharedCount(), 2);
}

// Threads that take a lock never taken before all at once still exclude
// one another: one state is kept.
TEST(Semaphore, AFirstTakeFromManyThreadsAtOnceKeepsOneLock) {
    for (int round = 0; round < 20; round++) {
        Semaphore s;
        int counted = 0;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&] {
                while (!go.load()) {
                }
                for (int i = 0; i < 200; i++) {
                    s.p();
                    counted++;
                    s.v();
                }
            });
        go = true;
        for (std::thread &t : threads) t.join();
        EXPECT_EQ(counted, 8 * 200) << round;
    }
}

TEST(Semaphore, IdsAreDistinct) {
    Semaphore a, b, c;
    std::set<unsigned> ids{a.getid(), b.getid(), c.getid()};
    EXPECT_EQ(ids.size(), 3u);
}

TEST(Semaphore, IdsMadeOnManyThreadsAtOnceAreDistinct) {
    constexpr int THREADS = 8, EACH = 5000;
    std::vector<std::vector<unsigned>> made(THREADS);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            ready++;
            while (ready.load() < THREADS) std::this_thread::yield();
            for (int i = 0; i < EACH; i++) made[t].push_back(Semaphore().getid());
        });
    for (std::thread &t : threads) t.join();
    std::set<unsigned> ids;
    for (const auto &m : made) ids.insert(m.begin(), m.end());
    EXPECT_EQ(ids.size(), static_cast<size_t>(THREADS * EACH));
}

TEST(Semaphore, PostReadyReleasesThroughVsSlot) {
    CountingSemaphore s;
    s.p();
    SynchronizationEvent *e = &s;
    e->post_ready();
    EXPECT_EQ(s.v_calls, 1);
    EXPECT_TRUE(s.unlocked());
}

TEST(Semaphore, WriteLockExcludesEveryoneElse) {
    Semaphore s;
    long counter = 0;  // guarded by s; tsan checks it
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                s.p();
                ++counter;
                s.v();
                if (k % 7 == 0) {
                    s.pr();
                    volatile long seen = counter;
                    (void)seen;
                    s.v();
                }
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(counter, 8 * 2000);
    EXPECT_TRUE(s.unlocked());
}

TEST(Semaphore, ReadersShareAndAWriterWaitsForAllOfThem) {
    Semaphore s;
    std::atomic<int> readers_in{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> rs;
    for (int i = 0; i < 3; ++i)
        rs.emplace_back([&] {
            s.pr();
            ++readers_in;
            while (!release) std::this_thread::yield();
            s.v();
        });
    ASSERT_TRUE(eventually([&] { return readers_in == 3; }));
    EXPECT_EQ(s.sharedCount(), 3);
    std::atomic<bool> wrote{false};
    std::thread w([&] {
        s.p();
        wrote = true;
        EXPECT_EQ(s.sharedCount(), 0);
        s.v();
    });
    ASSERT_TRUE(eventually([&] { return SemInternalTestSeam::writers(s) == 1; }));
    EXPECT_FALSE(wrote);
    release = true;
    for (auto &t : rs) t.join();
    w.join();
    EXPECT_TRUE(wrote);
}

// Writer preference: while a writer waits, a new reader waits too.
TEST(Semaphore, WaitingWriterHoldsBackNewReaders) {
    SemInternal s(1, 0);
    s.pr();
    std::atomic<int> order{0};
    std::atomic<int> writer_at{0}, reader_at{0};
    std::thread w([&] {
        s.p();
        writer_at = ++order;
        s.v();
    });
    ASSERT_TRUE(eventually([&] { return SemInternalTestSeam::writers(s) == 1; }));
    std::thread r([&] {
        s.pr();
        reader_at = ++order;
        s.v();
    });
    ASSERT_TRUE(eventually([&] { return SemInternalTestSeam::readers(s) == 1; }));
    EXPECT_EQ(order, 0);
    // A nested read by a thread that already reads is not held back.
    EXPECT_EQ(s.pr(), 0);
    EXPECT_EQ(s.reader_count, 2);
    s.v();
    s.v();
    w.join();
    r.join();
    EXPECT_EQ(writer_at, 1);
    EXPECT_EQ(reader_at, 2);
}

// A released write lock wakes the next writer alone: every writer queued
// behind it still gets it in turn, and the readers queued behind them only
// after the last.
TEST(Semaphore, QueuedWritersEachGetTheLockBeforeTheQueuedReaders) {
    SemInternal s(1, 0);
    s.p();
    constexpr int WRITERS = 6, READERS = 4;
    std::atomic<int> order{0}, inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> writer_at(WRITERS, 0), reader_at(READERS, 0);
    std::vector<std::thread> ts;
    for (int i = 0; i < WRITERS; ++i)
        ts.emplace_back([&, i] {
            s.p();
            if (++inside != 1) overlapped = true;
            writer_at[i] = ++order;
            --inside;
            s.v();
        });
    ASSERT_TRUE(eventually([&] { return SemInternalTestSeam::writers(s) == WRITERS; }));
    for (int i = 0; i < READERS; ++i)
        ts.emplace_back([&, i] {
            s.pr();
            reader_at[i] = ++order;
            s.v();
        });
    ASSERT_TRUE(eventually([&] { return SemInternalTestSeam::readers(s) == READERS; }));
    EXPECT_EQ(order, 0);
    s.v();
    for (auto &t : ts) t.join();
    EXPECT_FALSE(overlapped);
    for (int at : writer_at) EXPECT_LE(at, WRITERS);
    for (int at : reader_at) EXPECT_GT(at, WRITERS);
    EXPECT_EQ(s.value, 1);
}

// A thread finds its own read hold again after it has read many other
// locks since: its nested read passes a waiting writer, and its releases
// let the writer in.
TEST(Semaphore, AReadHoldIsFoundAfterManyOtherLocksWereRead) {
    SemInternal held(1, 0);
    ASSERT_EQ(held.pr(), 0);
    {
        std::vector<std::unique_ptr<SemInternal>> others;
        for (int i = 0; i < 200; ++i) {
            others.push_back(std::make_unique<SemInternal>(1, 0));
            ASSERT_EQ(others.back()->pr(), 0);
            ASSERT_EQ(others.back()->v(), 0);
        }
    }
    std::atomic<bool> wrote{false};
    std::thread w([&] {
        held.p();
        wrote = true;
        held.v();
    });
    ASSERT_TRUE(eventually([&] { return SemInternalTestSeam::writers(held) == 1; }));
    EXPECT_EQ(held.pr(), 0);
    EXPECT_EQ(held.reader_count, 2);
    EXPECT_EQ(held.v(), 0);
    EXPECT_EQ(held.v(), 0);
    w.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(held.value, 1);
}

TEST(Semaphore, PromotableReadIsPromotedOnceTheOtherReadersLeave) {
    Semaphore s;
    ASSERT_EQ(s.pr_promote(), 0);
    std::atomic<bool> reader_in{false}, reader_go{false};
    std::thread r([&] {
        s.pr();
        reader_in = true;
        while (!reader_go) std::this_thread::yield();
        s.v();
    });
    ASSERT_TRUE(eventually([&] { return reader_in.load(); }));
    EXPECT_EQ(s.sharedCount(), 2);

    // A second promotable reader waits for the slot.
    std::atomic<bool> second_in{false};
    std::thread second([&] {
        s.pr_promote();
        second_in = true;
        s.v();
    });
    ASSERT_TRUE(eventually([&] { return SemInternalTestSeam::readers(s) == 1; }));
    EXPECT_FALSE(second_in);

    std::atomic<bool> promoted{false};
    std::thread releaser([&] {
        // The promotion sleeps: it waits for the other reader.
        EXPECT_TRUE(eventually([&] { return SemInternalTestSeam::promoting(s); }));
        EXPECT_FALSE(promoted);
        reader_go = true;
    });
    EXPECT_EQ(s.promote(), 0);
    promoted = true;
    releaser.join();
    r.join();
    EXPECT_TRUE(s.lockedExclusive());
    EXPECT_EQ(s.getWriteLockHolder(), Thread::getThread());
    EXPECT_FALSE(second_in);
    EXPECT_EQ(s.v(), 0);
    second.join();
    EXPECT_TRUE(second_in);
    EXPECT_TRUE(s.unlocked());
}

TEST(Semaphore, PromotionComesBeforeAWaitingWriter) {
    Semaphore s;
    s.pr_promote();
    std::atomic<bool> wrote{false};
    std::thread w([&] {
        s.p();
        wrote = true;
        s.v();
    });
    ASSERT_TRUE(eventually([&] { return SemInternalTestSeam::writers(s) == 1; }));
    EXPECT_EQ(s.promote(), 0);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(s.getWriteLockHolder(), Thread::getThread());
    s.v();
    w.join();
    EXPECT_TRUE(wrote);
}

TEST(Semaphore, DemotedWriteLockIsSharedAndCanBePromotedAgain) {
    Semaphore s;
    s.p();
    EXPECT_EQ(s.demote(), 0);
    EXPECT_TRUE(s.lockedShared());
    EXPECT_EQ(s.sharedCount(), 1);
    EXPECT_EQ(s.getWriteLockHolder(), nullptr);
    std::atomic<bool> read{false};
    std::thread r([&] {
        s.pr();
        read = true;
        s.v();
    });
    r.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(s.promote(), 0);
    EXPECT_TRUE(s.lockedExclusive());
    s.v();
    EXPECT_TRUE(s.unlocked());
}

TEST(Semaphore, PromotionAndDemotionAreRefusedToNonHolders) {
    Semaphore s;
    EXPECT_EQ(s.promote(), -1);  // holds nothing
    EXPECT_EQ(s.demote(), -1);
    s.pr_promote();
    std::thread other([&] {
        s.pr();
        EXPECT_EQ(s.promote(), -1);  // another thread has the promotable slot
        EXPECT_EQ(s.demote(), -1);   // holds no write lock
        s.v();
    });
    other.join();
    s.v();
    s.p();
    std::thread not_writer([&] { EXPECT_EQ(s.demote(), -1); });
    not_writer.join();
    EXPECT_TRUE(s.lockedExclusive());
    s.v();
    // A plain reader may promote while nobody has the promotable slot.
    s.pr();
    EXPECT_EQ(s.promote(), 0);
    EXPECT_TRUE(s.lockedExclusive());
    s.v();
    EXPECT_TRUE(s.unlocked());
}

// Value 0 with no readers: a gate that another thread opens with v.
TEST(Semaphore, GateCreatedHeldIsOpenedByAnotherThread) {
    Semaphore gate(0, 0);
    EXPECT_TRUE(gate.lockedExclusive());
    EXPECT_EQ(gate.getValue(), 0);
    EXPECT_EQ(gate.getWriteLockHolder(), nullptr);
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        // Opened only once the taker sleeps at the gate.
        EXPECT_TRUE(eventually([&] { return SemInternalTestSeam::writers(gate) == 1; }));
        opened = true;
        gate.v();
    });
    gate.p();
    EXPECT_TRUE(opened);
    opener.join();
    gate.v();
    EXPECT_TRUE(gate.unlocked());
}

// Value 0 with 3 readers: the listener count lock; a write request is granted
// after three v from other threads.
TEST(Semaphore, ListenerCountFormOpensAfterThreeReleases) {
    Semaphore listening_count(0, 3);
    EXPECT_TRUE(listening_count.lockedShared());
    EXPECT_EQ(listening_count.sharedCount(), 3);
    EXPECT_STREQ(listening_count.state(), "Shared Lock");
    std::atomic<int> releasing{0};
    std::atomic<bool> go[3] = {false, false, false};
    std::vector<std::thread> listeners;
    for (int i = 0; i < 3; ++i)
        listeners.emplace_back([&, i] {
            while (!go[i]) std::this_thread::yield();
            ++releasing;
            listening_count.v();
        });
    std::atomic<bool> granted{false};
    std::thread starter([&] {
        listening_count.p();
        granted = true;
        EXPECT_EQ(releasing.load(), 3);
        listening_count.v();
    });
    ASSERT_TRUE(eventually([&] { return SemInternalTestSeam::writers(listening_count) == 1; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(granted);
        const unsigned long sleeps = SemInternalTestSeam::sleeps(listening_count);
        go[i] = true;
        ASSERT_TRUE(eventually([&] { return listening_count.sharedCount() == 2 - i; }));
        if (i == 2) break;
        // The starter looked again after the release and sleeps on (or,
        // wrongly, was granted).
        ASSERT_TRUE(eventually(
            [&] { return granted || SemInternalTestSeam::sleeps(listening_count) > sleeps; }));
    }
    starter.join();
    for (auto &t : listeners) t.join();
    EXPECT_TRUE(granted);
    EXPECT_TRUE(listening_count.unlocked());
}

TEST(Semaphore, ThreadFormsActForTheGivenThread) {
    Semaphore s;
    Thread *me = Thread::getThread();
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(s.p(me), 0);
    EXPECT_EQ(s.getWriteLockHolder(), me);
    EXPECT_EQ(s.v(me), 0);
    EXPECT_EQ(s.pr(me), 0);
    EXPECT_EQ(s.sharedCount(), 1);
    EXPECT_EQ(s.v(me), 0);
    EXPECT_TRUE(s.unlocked());
}

// A mixed load of every operation from several threads keeps the lock's
// invariant: a writer is alone.
TEST(Semaphore, MixedLoadKeepsWritersAlone) {
    Semaphore s;
    std::atomic<int> readers{0}, writers{0};
    std::atomic<bool> broken{false};
    auto check_write = [&] {
        if (++writers != 1 || readers != 0) broken = true;
    };
    auto end_write = [&] { --writers; };
    auto check_read = [&] {
        ++readers;
        if (writers != 0) broken = true;
    };
    auto end_read = [&] { --readers; };
    std::vector<std::thread> ts;
    for (int i = 0; i < 6; ++i)
        ts.emplace_back([&, i] {
            for (int k = 0; k < 500; ++k) {
                switch ((i + k) % 4) {
                    case 0:
                        s.p();
                        check_write();
                        end_write();
                        s.v();
                        break;
                    case 1:
                        s.pr();
                        check_read();
                        end_read();
                        s.v();
                        break;
                    case 2:
                        s.pr_promote();
                        check_read();
                        end_read();
                        if (s.promote() == 0) {
                            check_write();
                            end_write();
                            if (s.demote() == 0) {
                                check_read();
                                end_read();
                            }
                        }
                        s.v();
                        break;
                    case 3:
                        s.p();
                        check_write();
                        end_write();
                        s.demote();
                        check_read();
                        end_read();
                        s.v();
                        break;
                }
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_FALSE(broken);
    EXPECT_TRUE(s.unlocked());
    EXPECT_EQ(s.sharedCount(), 0);
}

namespace part2 {

namespace {
Thread *const origin = Thread::setup();
}

TEST(SemInternal, StateTexts) {
    SemInternal s(1, 0);
    EXPECT_STREQ(s.state(), "Unlocked");
    s.p();
    EXPECT_STREQ(s.state(), "Exclusive Lock");
    s.v();
    s.pr();
    EXPECT_STREQ(s.state(), "Shared Lock");
    s.v();
    EXPECT_EQ(s.value, 1);
    EXPECT_EQ(s.reader_count, 0);
}

TEST(SemInternal, AnotherThreadReleasesAReadHoldItDoesNotOwn) {
    SemInternal s(1, 0);
    s.pr();
    std::thread t([&] { EXPECT_EQ(s.v(), 0); });
    t.join();
    EXPECT_EQ(s.reader_count, 0);
    EXPECT_EQ(s.value, 1);
}

TEST(SemInternal, AReaderReleasesItsOwnHoldBeforeAnAnonymousOne) {
    SemInternal s(0, 2);
    EXPECT_EQ(s.pr(), 0);  // no writer waits: granted beside the two holds
    EXPECT_EQ(s.reader_count, 3);
    EXPECT_EQ(s.v(), 0);
    EXPECT_EQ(s.reader_count, 2);
    EXPECT_EQ(s.promote(), -1);  // its own hold is the one that went
    std::thread a([&] { EXPECT_EQ(s.v(), 0); });
    a.join();
    std::thread b([&] { EXPECT_EQ(s.v(), 0); });
    b.join();
    EXPECT_EQ(s.value, 1);
}

TEST(SemInternal, PromotionWaitsForAnonymousHolds) {
    SemInternal s(0, 1);
    std::atomic<bool> reading{false}, promoted{false};
    std::thread t([&] {
        s.pr_promote();
        reading = true;
        EXPECT_EQ(s.promote(), 0);
        promoted = true;
        s.v();
    });
    ASSERT_TRUE(eventually([&] { return reading.load(); }));
    EXPECT_EQ(s.reader_count, 2);
    ASSERT_TRUE(eventually([&] { return SemInternalTestSeam::promoting(s); }));
    EXPECT_FALSE(promoted);
    EXPECT_EQ(s.v(), 0);  // drops the anonymous hold
    t.join();
    EXPECT_TRUE(promoted);
    EXPECT_EQ(s.value, 1);
}

TEST(SemInternal, NestedReadsCannotBePromoted) {
    SemInternal s(1, 0);
    s.pr_promote();
    s.pr();
    EXPECT_EQ(s.promote(), -1);
    EXPECT_EQ(s.reader_count, 2);
    s.v();
    EXPECT_EQ(s.promote(), 0);
    s.v();
    EXPECT_EQ(s.value, 1);
}

TEST(SemInternal, NestedPromotableRequestWhileAnotherHasTheSlotIsAPlainRead) {
    SemInternal s(1, 0);
    std::atomic<bool> holding{false}, done{false};
    std::thread other([&] {
        s.pr_promote();
        holding = true;
        while (!done) std::this_thread::yield();
        s.v();
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    s.pr();
    EXPECT_EQ(s.pr_promote(), 0);  // nested: granted at once, without the slot
    EXPECT_EQ(s.reader_count, 3);
    EXPECT_EQ(s.promote(), -1);
    s.v();
    s.v();
    done = true;
    other.join();
    EXPECT_EQ(s.value, 1);
}

TEST(SemInternal, ReleasingAFreeLockIsRefused) {
    SemInternal s(1, 0);
    EXPECT_EQ(s.v(), -1);
    EXPECT_EQ(s.v(Thread::getThread()), -1);
    EXPECT_EQ(s.value, 1);
}

TEST(SemInternal, WriteLockHolderIsTheThreadActedFor) {
    SemInternal s(1, 0);
    Thread other(99, "other");
    EXPECT_EQ(s.p(&other), 0);
    EXPECT_EQ(s.getWriteLockHolder(), &other);
    EXPECT_EQ(s.v(&other), 0);
    s.p();
    EXPECT_EQ(s.getWriteLockHolder(), Thread::getThread());
    s.v();
    EXPECT_EQ(s.getWriteLockHolder(), nullptr);
}

// Threads that read and let go of many locks, a few of them at once, leave
// each lock about one record per reader at once, not one for every thread
// that ever read it. Every thread lives until the end, so that none reuses
// the identity of one that has gone.
TEST(SemInternal, ManyThreadsReadingManyLocksLeaveEachAFewRecords) {
    constexpr int LOCKS = 100;
    constexpr int THREADS = 32;
    constexpr int AT_ONCE = 4;
    std::vector<std::unique_ptr<SemInternal>> locks;
    for (int i = 0; i < LOCKS; ++i) locks.push_back(std::make_unique<SemInternal>(1, 0));
    std::mutex m;
    std::condition_variable turn;
    int finished = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < THREADS; ++t)
        readers.emplace_back([&, t] {
            std::unique_lock<std::mutex> l(m);
            turn.wait(l, [&] { return finished >= t / AT_ONCE * AT_ONCE; });
            l.unlock();
            for (auto &lock : locks) {
                EXPECT_EQ(lock->pr(), 0);
                EXPECT_EQ(lock->v(), 0);
            }
            l.lock();
            ++finished;
            turn.notify_all();
            turn.wait(l, [&] { return finished == THREADS; });
        });
    for (std::thread &r : readers) r.join();
    for (auto &lock : locks) {
        EXPECT_LE(SemInternalTestSeam::records(*lock), AT_ONCE);
        EXPECT_EQ(lock->value, 1);
    }
}

// A thread's record that passed to another thread while free is not used
// again through the first thread's cache: each keeps its own hold, so the
// other's single hold can still be promoted once the first lets go.
TEST(SemInternal, ARecordThatPassedToAnotherThreadIsNotUsedThroughTheCache) {
    SemInternal s(1, 0);
    ASSERT_EQ(s.pr(), 0);
    ASSERT_EQ(s.v(), 0);
    std::atomic<bool> reading{false}, read_again{false};
    std::atomic<int> promoted{1};
    std::thread other([&] {
        s.pr();
        reading = true;
        while (!read_again) std::this_thread::yield();
        promoted = s.promote();
        s.v();
    });
    ASSERT_TRUE(eventually([&] { return reading.load(); }));
    ASSERT_EQ(s.pr(), 0);
    EXPECT_EQ(s.reader_count, 2);
    read_again = true;
    EXPECT_TRUE(eventually([&] { return SemInternalTestSeam::promoting(s) || promoted != 1; }));
    EXPECT_EQ(s.v(), 0);
    other.join();
    EXPECT_EQ(promoted, 0);
    EXPECT_EQ(s.value, 1);
    EXPECT_EQ(s.pr(), 0);
    EXPECT_EQ(s.reader_count, 1);
    EXPECT_EQ(s.v(), 0);
}

// However a lock is first read (a plain read without the mutex, a
// promotable read or a demotion under it, or for another thread), the
// reader's record is the lock's own, and its only one: a nested read goes
// on it, its single hold can be promoted, and a second thread's read gets a
// record of its own beside it.
enum class FirstRead { Plain, Promotable, Demoted, ForThisThread };

void readFirst(SemInternal &s, FirstRead how) {
    switch (how) {
        case FirstRead::Plain:
            ASSERT_EQ(s.pr(), 0);
            return;
        case FirstRead::Promotable:
            ASSERT_EQ(s.pr_promote(), 0);
            return;
        case FirstRead::Demoted:
            ASSERT_EQ(s.p(), 0);
            ASSERT_EQ(s.demote(), 0);
            return;
        case FirstRead::ForThisThread:
            ASSERT_EQ(s.pr(Thread::getThread()), 0);
            return;
    }
}

TEST(SemInternal, AFirstReadIsOnTheLocksOwnRecord) {
    for (FirstRead how :
         {FirstRead::Plain, FirstRead::Promotable, FirstRead::Demoted, FirstRead::ForThisThread}) {
        SCOPED_TRACE(static_cast<int>(how));
        SemInternal s(1, 0);
        readFirst(s, how);
        EXPECT_TRUE(SemInternalTestSeam::ownRecordListed(s));
        EXPECT_EQ(SemInternalTestSeam::records(s), 1);
        EXPECT_EQ(s.pr(), 0);  // nested, on the same record
        EXPECT_EQ(SemInternalTestSeam::records(s), 1);
        EXPECT_EQ(s.reader_count, 2);
        EXPECT_EQ(s.promote(), -1);  // two holds of one thread
        EXPECT_EQ(s.v(), 0);
        std::thread other([&] {
            EXPECT_EQ(s.pr(), 0);
            EXPECT_EQ(s.reader_count, 2);
            EXPECT_EQ(s.v(), 0);
        });
        other.join();
        EXPECT_EQ(SemInternalTestSeam::records(s), 2);
        EXPECT_EQ(s.promote(), 0);
        EXPECT_EQ(s.getWriteLockHolder(), Thread::getThread());
        EXPECT_EQ(s.v(), 0);
        EXPECT_EQ(s.value, 1);
        EXPECT_EQ(s.reader_count, 0);
    }
}

// The first read of a lock held for write, by a thread or as a gate
// created held, waits for the release like any other.
TEST(SemInternal, AFirstReadWaitsForTheWriteHolder) {
    for (bool gate : {false, true}) {
        SCOPED_TRACE(gate ? "gate" : "writer");
        SemInternal s(gate ? 0 : 1, 0);
        std::atomic<bool> let_go{false}, written{gate};
        std::thread writer;
        if (!gate) {
            writer = std::thread([&] {
                s.p();
                written = true;
                while (!let_go) std::this_thread::yield();
                s.v();
            });
        }
        ASSERT_TRUE(eventually([&] { return written.load(); }));
        std::atomic<bool> got{false};
        std::thread reader([&] {
            EXPECT_EQ(s.pr(), 0);
            got = true;
            EXPECT_EQ(s.v(), 0);
        });
        ASSERT_TRUE(eventually([&] { return SemInternalTestSeam::readers(s) == 1; }));
        EXPECT_FALSE(got);
        if (gate)
            EXPECT_EQ(s.v(), 0);
        else
            let_go = true;
        reader.join();
        if (writer.joinable()) writer.join();
        EXPECT_TRUE(got);
        EXPECT_EQ(s.value, 1);
    }
}

// A first read and a first write of many fresh locks, started together on
// each: the reader never holds while the writer does.
TEST(SemInternal, AFirstReadAndAFirstWriteNeverOverlap) {
    constexpr int LOCKS = 3000;
    std::vector<std::unique_ptr<SemInternal>> locks;
    for (int i = 0; i < LOCKS; ++i) locks.push_back(std::make_unique<SemInternal>(1, 0));
    std::vector<std::atomic<int>> arrived(LOCKS);
    std::atomic<bool> reading{false}, writing{false}, overlap{false};
    auto meet = [&](int i) {
        arrived[i].fetch_add(1);
        while (arrived[i].load() < 2) {
        }
    };
    auto hold = [&](std::atomic<bool> &mine, const std::atomic<bool> &theirs) {
        mine = true;
        for (int spin = 0; spin < 200; ++spin)
            if (theirs.load()) overlap = true;
        mine = false;
    };
    std::thread reader([&] {
        for (int i = 0; i < LOCKS; ++i) {
            meet(i);
            locks[i]->pr();
            hold(reading, writing);
            locks[i]->v();
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < LOCKS; ++i) {
            meet(i);
            locks[i]->p();
            hold(writing, reading);
            locks[i]->v();
        }
    });
    reader.join();
    writer.join();
    EXPECT_FALSE(overlap);
    for (auto &lock : locks) EXPECT_EQ(lock->value, 1);
}

}  // namespace part2
