#include "cm/qryhelper/AnswerThreads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lib/fwork/Debug.h"
#include "lib/thread/Thread.h"

namespace {
// Thread::start's result when the start is queued, not failed.
constexpr int THREAD_START_QUEUED = -99;

// How far an answering thread's priority lies below the helper's other
// threads (and the central manager beside it): under as many clients as
// processors the answers would otherwise take the processors the central
// manager's negotiation pass needs; on a machine with processors to spare
// the niceness changes nothing.
constexpr int ANSWER_NICENESS = 10;

// Lowers the calling thread's priority alone (on Linux the niceness is a
// thread's own); an answer on a thread that keeps its priority is still
// given.
void lowerPriority() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, tid);
    if (now == -1 && errno != 0) return;
    if (setpriority(PRIO_PROCESS, tid, now + ANSWER_NICENESS) != 0)
        dprintfx(DBG_ALWAYS, "AnswerThreads: cannot lower an answering thread's priority: %s\n",
                 strerror(errno));
}

// A new thread's first answer, with the pool it goes back to.
struct Start {
    AnswerThreads *pool;
    AnswerThreads::Work work;
    void *arg;
    std::string name;
};
}  // namespace

AnswerThreads::AnswerThreads(int k) : keep(k < 1 ? 1 : k) {}

int AnswerThreads::run(Work work, void *arg, const char *name) {
    {
        StdMutexLock hold(mtx);
        answering++;
        if (waiting_count > 0) {
            waiting_count--;
            pending.push_back(Item{work, arg, name});
            given.notify_one();
            return 0;
        }
    }
    auto *start = new Start{this, work, arg, name};
    int rc = Thread::start(Thread::default_attrs, &AnswerThreads::threadMain, start, 0, name);
    if (rc >= 0 || rc == THREAD_START_QUEUED) return 0;
    delete start;
    StdMutexLock hold(mtx);
    answering--;
    return rc;
}

int AnswerThreads::waiting() {
    StdMutexLock hold(mtx);
    return waiting_count;
}

int AnswerThreads::busy() {
    StdMutexLock hold(mtx);
    return answering;
}

void AnswerThreads::threadMain(void *arg) {
    auto *start = static_cast<Start *>(arg);
    AnswerThreads *pool = start->pool;
    Item first{start->work, start->arg, std::move(start->name)};
    delete start;
    lowerPriority();
    pool->loop(first);
}

void AnswerThreads::loop(Item item) {
    Thread *self = Thread::getThread();
    for (;;) {
        if (self != nullptr) self->setName(item.name.c_str());
        item.work(item.arg);
        StdMutexLock hold(mtx);
        answering--;
        if (waiting_count + static_cast<int>(pending.size()) >= keep) return;
        waiting_count++;
        given.wait(hold.unique(), [this]() REQUIRES(mtx) { return !pending.empty(); });
        item = std::move(pending.front());
        pending.pop_front();
    }
}
