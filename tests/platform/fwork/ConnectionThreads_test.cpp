#include "lib/fwork/ConnectionThreads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvSocket.h"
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

// A loopback listener whose connection threads run a serve function; the
// first thread runs on a thread of the fixture's.
class ConnectionThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        ASSERT_EQ(sock.listenInet(AF_INET, "127.0.0.1", 0), 0);
    }
    void TearDown() override { stop(); }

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
    // Every pause ends once the threads are free again.
    ASSERT_TRUE(waitForLine(log, "The negotiator listener accepts connections again.\n"));
    auto resumed = [&] {
        return log->count("The negotiator listener accepts connections again.\n") ==
               log->count("its limit; it accepts no more until one ends.\n");
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!resumed() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_TRUE(resumed());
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
