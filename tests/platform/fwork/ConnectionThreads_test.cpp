#include "lib/fwork/ConnectionThreads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

// Connections that stay in service until the test opens the gate.
struct Gate {
    std::mutex mtx;
    std::condition_variable cv;
    bool open = false;
    int inside = 0;  // being served now
    int most = 0;    // most served at once
    int served = 0;  // done
    void pass() {
        std::unique_lock<std::mutex> hold(mtx);
        most = std::max(most, ++inside);
        cv.notify_all();
        cv.wait(hold, [this] { return open; });
        --inside;
        ++served;
        cv.notify_all();
    }
    bool waitFor(int &count, int n) {
        std::unique_lock<std::mutex> hold(mtx);
        return cv.wait_for(hold, std::chrono::seconds(10), [&] { return count >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(mtx);
        open = true;
        cv.notify_all();
    }
};

// Polls the log until the line shows; false after ten seconds.
bool waitForLine(LogCapture &log, const std::string &text) {
    return waitFor([&] { return log->contains(text); });
}

// The lines of a listener at its bound and at the time-out.
struct Lines {
    std::string pause, resume, idle;  // each the start of its line
    explicit Lines(const std::string &listener)
        : pause("The " + listener + " listener serves "),
          resume("The " + listener + " listener accepts connections again ("),
          idle("The " + listener + " listener closed idle connections at the time-out (") {}
};

// The sum of the counts that follow head in the lines that hold it.
int countsAfter(LogCapture &log, const std::string &head) {
    int sum = 0;
    for (const std::string &line : log->lines()) {
        size_t at = line.find(head);
        if (at != std::string::npos) sum += std::atoi(line.c_str() + at + head.size());
    }
    return sum;
}

// Whether the last pause or resume line is a pause line.
bool saysPaused(LogCapture &log, const Lines &l) {
    bool paused = false;
    for (const std::string &line : log->lines()) {
        if (line.find(l.pause) != std::string::npos) paused = true;
        if (line.find(l.resume) != std::string::npos) paused = false;
    }
    return paused;
}

// A loopback listener whose connection threads run a serve function; the
// first thread runs on a thread of the fixture's.
class ConnectionThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        ASSERT_EQ(sock.listenInet(AF_INET, "127.0.0.1", 0), 0);
    }
    void TearDown() override { stop(); }

    // A new listening socket for a new set: a stop shut the old one.
    void reopen() {
        stop();
        pool.reset();
        sock.close();
        ASSERT_EQ(sock.listenInet(AF_INET, "127.0.0.1", 0), 0);
    }

    void start(const std::string &name, int bound, std::function<void(int)> serve) {
        pool = std::make_unique<ConnectionThreads>(
            name, bound,
            [this](struct sockaddr_storage &from, socklen_t &length) {
                return sock.acceptDescriptor(reinterpret_cast<struct sockaddr *>(&from), &length);
            },
            [serve](int fd, const struct sockaddr *, socklen_t) {
                serve(fd);
                ConnectionThreads::release();
                ::close(fd);
            });
        first = std::thread([this] { pool->run(); });
    }
    void stop() {
        if (pool == nullptr) return;
        pool->stop();
        sock.wakeUp();
        if (first.joinable()) first.join();
        pool->join();
    }
    FileDesc *connect() { return ZvSocket::connectInet("127.0.0.1", sock.port(), 5000); }

    ZvSocket sock;
    std::unique_ptr<ConnectionThreads> pool;
    std::thread first;
};

TEST_F(ConnectionThreadsTest, AtTheBoundAcceptingPausesAndResumesWhenOneEnds) {
    LogCapture log(DBG_ALWAYS);
    Gate gate;
    start("negotiator", 2, [&](int) { gate.pass(); });
    std::vector<std::unique_ptr<FileDesc>> clients;
    for (int i = 0; i < 3; ++i) clients.emplace_back(connect());
    ASSERT_TRUE(gate.waitFor(gate.inside, 2));
    ASSERT_TRUE(waitForLine(log, "The negotiator listener serves 2 connections, its limit"));
    // No thread is left accepting: the third waits in the backlog.
    EXPECT_EQ(pool->threads(), 2);
    EXPECT_EQ(pool->busy(), 2);
    gate.release();
    ASSERT_TRUE(gate.waitFor(gate.served, 3));
    EXPECT_EQ(gate.most, 2);
    // Every pause ends once the threads are free again, and the resume
    // lines count them all.
    const Lines l("negotiator");
    EXPECT_TRUE(waitFor([&] {
        return countsAfter(log, l.resume) == pool->pauses() && !saysPaused(log, l);
    })) << log->text();
    EXPECT_GE(pool->pauses(), 1);
}

// Many connections at a small bound: within one second of the process's
// clock each kind of line is written at most once; the lines held back
// follow in the next seconds, and their counts add up to the pauses and to
// the connections closed idle.
TEST_F(ConnectionThreadsTest, AtTheBoundEachLineIsWrittenAtMostOnceASecondWithItsCount) {
    struct Case {
        const char *name;
        int bound;
        int clients;
        int each;        // connections per client, one after the other
        int idle_every;  // every n-th connection of a client sends nothing; 0: none does
    };
    for (const Case &c : {Case{"one thread", 1, 4, 30, 3}, Case{"a few threads", 3, 8, 25, 5},
                          Case{"no idle connections", 2, 6, 20, 0}}) {
        SCOPED_TRACE(c.name);
        reopen();
        FakeClock clock;
        LogCapture log(DBG_ALWAYS);
        const Lines l("collector");
        // The first connections wait until all of the bound are served
        // at once: at least one pause is certain.
        Gate gate;
        std::atomic<int> taken{0}, served{0};
        start("collector", c.bound, [&](int fd) {
            if (taken.fetch_add(1) < c.bound) gate.pass();
            char byte;
            // A client that sends nothing stands for one timed out.
            if (::read(fd, &byte, 1) == 1)
                (void)::write(fd, &byte, 1);
            else
                pool->closedIdle();
            ++served;
        });
        int idle_made = 0;
        for (int i = 0; c.idle_every > 0 && i < c.each; ++i)
            if (i % c.idle_every == c.idle_every - 1) idle_made += c.clients;
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int k = 0; k < c.clients; ++k)
            clients.emplace_back([&] {
                for (int i = 0; i < c.each; ++i) {
                    std::unique_ptr<FileDesc> fd(connect());
                    if (fd == nullptr || (c.idle_every > 0 && i % c.idle_every == c.idle_every - 1))
                        continue;
                    char byte = 'x';
                    if (fd->write(&byte, 1) == 1 && fd->read(&byte, 1) == 1) ++answered;
                }
            });
        EXPECT_TRUE(gate.waitFor(gate.inside, c.bound));
        gate.release();
        for (std::thread &t : clients) t.join();
        const int total = c.clients * c.each;
        EXPECT_EQ(answered.load(), total - idle_made);
        EXPECT_TRUE(waitFor([&] { return served.load() == total; }));

        // All of it within one second.
        EXPECT_LE(log->count(l.pause), 1u) << log->text();
        EXPECT_LE(log->count(l.resume), 1u) << log->text();
        EXPECT_LE(log->count(l.idle), 1u) << log->text();
        // With one thread every connection takes the last place.
        if (c.bound == 1) {
            EXPECT_EQ(pool->pauses(), total);
        }
        EXPECT_GE(pool->pauses(), 1);

        // The next seconds write what was held back, each kind at most once.
        size_t pauses_seen = log->count(l.pause), resumes_seen = log->count(l.resume),
               idle_seen = log->count(l.idle);
        bool at_most_once = true;
        EXPECT_TRUE(waitFor([&] {
            clock.advance(1000);
            size_t p = log->count(l.pause), r = log->count(l.resume), i = log->count(l.idle);
            at_most_once =
                at_most_once && p <= pauses_seen + 1 && r <= resumes_seen + 1 && i <= idle_seen + 1;
            pauses_seen = p;
            resumes_seen = r;
            idle_seen = i;
            return countsAfter(log, l.resume) == pool->pauses() && !saysPaused(log, l) &&
                   countsAfter(log, l.idle) == idle_made;
        })) << log->text();
        EXPECT_TRUE(at_most_once) << log->text();
        if (idle_made == 0) {
            EXPECT_EQ(log->count(l.idle), 0u);
        }
        // The servers use this case's locals, and the pool's timer runs on
        // its clock: the pool goes first.
        stop();
        pool.reset();
    }
}

TEST_F(ConnectionThreadsTest, ThreadsAreReusedAndServeNoMoreThanTheBoundAtOnce) {
    std::mutex mtx;
    int inside = 0, most = 0, served = 0;
    start("collector", 4, [&](int fd) {
        {
            std::lock_guard<std::mutex> hold(mtx);
            most = std::max(most, ++inside);
        }
        char byte;
        // The client's one byte, then the answer.
        if (::read(fd, &byte, 1) == 1) (void)::write(fd, &byte, 1);
        std::lock_guard<std::mutex> hold(mtx);
        --inside;
        ++served;
    });
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                std::unique_ptr<FileDesc> fd(connect());
                char byte = 'x';
                if (fd != nullptr && fd->write(&byte, 1) == 1 && fd->read(&byte, 1) == 1)
                    ++answered;
            }
        });
    for (std::thread &t : clients) t.join();
    EXPECT_EQ(answered.load(), 200);
    EXPECT_LE(pool->threads(), 4);
    // A server counts its connection after answering it.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> hold(mtx);
        return served == 200;
    }));
    // The servers use this test's locals: they end before the locals do.
    stop();
    EXPECT_LE(most, 4);
}

TEST_F(ConnectionThreadsTest, StopCutsServedConnectionsShortAndEveryThreadEnds) {
    Gate gate;
    std::atomic<int> read_result{-2};
    start("Unix", 3, [&](int fd) {
        char byte;
        gate.pass();
        // The client sends nothing: only the stop ends this read.
        read_result = static_cast<int>(::read(fd, &byte, 1));
    });
    gate.release();
    std::unique_ptr<FileDesc> client(connect());
    ASSERT_TRUE(gate.waitFor(gate.served, 1));
    stop();
    EXPECT_EQ(read_result.load(), 0);
    EXPECT_EQ(pool->threads(), 0);
    EXPECT_EQ(pool->busy(), 0);
}

}  // namespace
