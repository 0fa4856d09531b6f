#include "lib/fwork/ConnectionThreads.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"

namespace {
// Thread::start's result when the start is queued, not failed.
constexpr int THREAD_START_QUEUED = -99;
constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(50);
}  // namespace

// The slot of the calling connection thread; null on other threads.
static thread_local void *current_slot = nullptr;

ConnectionThreads::ConnectionThreads(const std::string &name, int bound, Accept accept, Serve serve)
    : listener(name),
      max_busy(bound < 1 ? 1 : bound),
      accept_fn(std::move(accept)),
      serve_fn(std::move(serve)),
      slots(new Slot[static_cast<size_t>(max_busy)]) {}

ConnectionThreads::~ConnectionThreads() {
    stop();
    join();
    // Once stopped the lines never arm it again; a post under way ends
    // before cancel returns.
    line_timer.cancel();
}

void ConnectionThreads::run() {
    Slot *slot;
    {
        StdMutexLock hold(mtx);
        if (stopped.load() || started > 0) return;
        slot = &slots[started++];
        idle.fetch_add(1);
        running.fetch_add(1);
    }
    loop(*slot);
}

void ConnectionThreads::threadMain(void *pool, void *slot) {
    static_cast<ConnectionThreads *>(pool)->loop(*static_cast<Slot *>(slot));
}

void ConnectionThreads::loop(Slot &slot) {
    current_slot = &slot;
    while (serveOne(slot)) {
    }
    current_slot = nullptr;
    StdMutexLock hold(mtx);
    idle.fetch_sub(1);
    running.fetch_sub(1);
    ended_cv.notify_all();
}

bool ConnectionThreads::serveOne(Slot &slot) {
    if (stopped.load()) return false;
    struct sockaddr_storage from;
    socklen_t length = sizeof from;
    int fd = accept_fn(from, length);
    if (fd < 0) {
        if (stopped.load()) return false;
        std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
        return true;
    }
    {
        StdMutexLock hold(slot.mtx);
        slot.fd = fd;
    }
    // A stop that passed the slot before it was set would not cut this one.
    if (stopped.load()) {
        release();
        ::close(fd);
        return false;
    }
    if (idle.fetch_sub(1) == 1) noneAccepting();
    serve_fn(fd, reinterpret_cast<const struct sockaddr *>(&from), length);
    release();
    idle.fetch_add(1);
    if (paused.load()) accepting();
    return !stopped.load();
}

void ConnectionThreads::release() {
    Slot *slot = static_cast<Slot *>(current_slot);
    if (slot == nullptr) return;
    StdMutexLock hold(slot->mtx);
    slot->fd = -1;
}

void ConnectionThreads::noneAccepting() {
    StdMutexLock hold(mtx);
    // Another thread may have come back to accept meanwhile.
    if (stopped.load() || idle.load() > 0) return;
    if (started < max_busy) {
        idle.fetch_add(1);
        running.fetch_add(1);
        Slot *slot = &slots[started];
        int rc = Thread::start(Thread::default_attrs, &ConnectionThreads::threadMain, this, slot, 0,
                               "stream connection");
        if (rc >= 0 || rc == THREAD_START_QUEUED) {
            ++started;
            return;
        }
        idle.fetch_sub(1);
        running.fetch_sub(1);
        // The threads already started go on accepting once they are free.
        dprintfx(DBG_ALWAYS, "The %s listener cannot start a connection thread (rc = %d).\n",
                 listener.c_str(), rc);
        return;
    }
    // Set before idle is read again, and read by a returning thread after
    // it counted itself idle: one of the two sees the other. Already set,
    // the pause goes on: the thread that came back meanwhile has not
    // resumed it yet, and finds none accepting when it tries.
    bool was_paused = paused.exchange(true);
    if (idle.load() > 0) {
        if (!was_paused) paused.store(false);
        return;
    }
    if (was_paused) return;
    pause_total.fetch_add(1);
    ++untold_pauses;
    writeLines();
}

void ConnectionThreads::accepting() {
    StdMutexLock hold(mtx);
    // Another thread may have taken the free place again meanwhile.
    if (!paused.load() || idle.load() == 0) return;
    paused.store(false);
    writeLines();
}

void ConnectionThreads::closedIdle() {
    StdMutexLock hold(mtx);
    ++untold_idle;
    writeLines();
}

void ConnectionThreads::flushLines() {
    StdMutexLock hold(mtx);
    flush_armed = false;
    writeLines();
}

// At the bound a listener may pause and resume thousands of times a
// second: each kind of line is written at most once a second, and the
// resume line counts the pauses it stands for.
void ConnectionThreads::writeLines() {
    if (stopped.load()) return;
    timeval now = Clock::current()->tod();
    bool held_back = false;
    bool now_paused = paused.load();
    if (now_paused && !pause_told) {
        if (pause_line_at != now.tv_sec) {
            dprintfx(DBG_ALWAYS,
                     "The %s listener serves %d connections, its limit; it accepts no more until "
                     "one ends.\n",
                     listener.c_str(), max_busy);
            pause_line_at = now.tv_sec;
            pause_told = true;
        } else {
            held_back = true;
        }
    }
    if (!now_paused && untold_pauses > 0) {
        if (resume_line_at != now.tv_sec) {
            dprintfx(DBG_ALWAYS,
                     "The %s listener accepts connections again (%d pauses since the last "
                     "line).\n",
                     listener.c_str(), untold_pauses);
            resume_line_at = now.tv_sec;
            untold_pauses = 0;
            pause_told = false;
        } else {
            held_back = true;
        }
    }
    if (untold_idle > 0) {
        if (idle_line_at != now.tv_sec) {
            dprintfx(DBG_ALWAYS,
                     "The %s listener closed idle connections at the time-out (%d since the last "
                     "line).\n",
                     listener.c_str(), untold_idle);
            idle_line_at = now.tv_sec;
            untold_idle = 0;
        } else {
            held_back = true;
        }
    }
    if (held_back && !flush_armed) {
        // Just past the start of the next second.
        flush_armed = true;
        line_timer.enable(static_cast<int>((1000000 - now.tv_usec + 999) / 1000), &line_flush);
    }
}

void ConnectionThreads::stop() {
    stopped.store(true);
    StdMutexLock hold(mtx);
    for (int i = 0; i < started; ++i) {
        StdMutexLock slot_hold(slots[i].mtx);
        if (slots[i].fd >= 0) ::shutdown(slots[i].fd, SHUT_RDWR);
    }
}

void ConnectionThreads::join() {
    StdMutexLock hold(mtx);
    ended_cv.wait(hold.unique(), [this]() REQUIRES(mtx) { return running.load() == 0; });
}
