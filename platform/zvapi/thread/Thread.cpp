// Stand-in for the library's thread factory, thread control and signal
// thread. The choices are listed at the top of lib/thread/Thread.h.
#include "lib/thread/Thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include "lib/fwork/Debug.h"

Thread *Thread::origin_thread = nullptr;
ThreadList Thread::active_thread_list;
ThreadAttrs Thread::default_attrs;

namespace {

// The calling thread's object, once it has one.
thread_local Thread *tl_current = nullptr;

// A thread the factory did not start gets an object on first request; it is
// freed when the thread ends.
struct AdoptedThread {
    Thread *t = nullptr;
    ~AdoptedThread() {
        if (t == nullptr) return;
        if (tl_current == t) tl_current = nullptr;
        delete t;
    }
};
thread_local AdoptedThread tl_adopted;

// The process-wide thread control.
std::mutex &controlMutex() {
    static std::mutex *m = new std::mutex;  // never destroyed: threads may outlive exit
    return *m;
}
// Gives the control back when a thread ends while holding it.
struct ControlHold {
    bool held = false;
    ~ControlHold() {
        if (held) {
            held = false;
            controlMutex().unlock();
        }
    }
};
thread_local ControlHold tl_control;

// One start of a thread, kept while it waits for a free slot.
struct StartRequest {
    void (*fn0)() = nullptr;
    void (*fn1)(void *) = nullptr;
    void (*fn2)(void *, void *) = nullptr;
    void *arg1 = nullptr;
    void *arg2 = nullptr;
    int option = 0;
    std::string name;
    ThreadAttrs attrs;

    void run() const {
        if (fn0 != nullptr)
            fn0();
        else if (fn1 != nullptr)
            fn1(arg1);
        else if (fn2 != nullptr)
            fn2(arg1, arg2);
    }
};

}  // namespace

// Numbers, the running threads, the maximum and the queue of starts that
// wait for it.
class ThreadRegistry {
public:
    static ThreadRegistry &get() {
        static ThreadRegistry *r = new ThreadRegistry;  // never destroyed, as above
        return *r;
    }

    int newNumber() {
        std::lock_guard<std::mutex> g(m);
        return next_number++;
    }

    int start(StartRequest &&req);
    void setMax(int n);
    int waitFor(int number, int timeout_ms);
    int waitForAll(int timeout_ms);
    void synchronize();

private:
    struct Job {
        Thread *t;
        StartRequest req;
    };
    static void *trampoline(void *job);
    // Starts a thread for a request whose slot is already counted.
    int launch(Thread *t, StartRequest &&req);
    void setRunning(int delta) { Thread::active_thread_list.running.fetch_add(delta); }
    template <class Pred>
    int waitUntil(int timeout_ms, Pred pred);

    std::mutex m;  // guards everything below
    std::condition_variable cv;
    int next_number = 1;  // 0 is the origin thread
    int max_threads = 0;
    int running = 0;
    std::set<int> running_numbers;
    std::set<int> not_begun;  // started, not yet in their function
    std::deque<StartRequest> queued;
};

int ThreadRegistry::start(StartRequest &&req) {
    std::unique_lock<std::mutex> l(m);
    if (max_threads > 0 && running >= max_threads) {
        queued.push_back(std::move(req));
        return -99;
    }
    Thread *t = new Thread(next_number++, req.name.c_str(), req.option);
    int number = t->number();
    ++running;
    running_numbers.insert(number);
    not_begun.insert(number);
    setRunning(1);
    l.unlock();
    int rc = launch(t, std::move(req));
    return rc < 0 ? rc : number;
}

int ThreadRegistry::launch(Thread *t, StartRequest &&req) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if ((req.attrs.flags & ThreadAttrs::ZV_THREAD_STACKSIZE) != 0 && req.attrs.u.stacksize > 0)
        pthread_attr_setstacksize(&attr, req.attrs.u.stacksize);
    int number = t->number();
    Job *job = new Job{t, std::move(req)};
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, &ThreadRegistry::trampoline, job);
    pthread_attr_destroy(&attr);
    if (rc == 0) return 0;
    delete job;
    delete t;
    std::lock_guard<std::mutex> g(m);
    --running;
    running_numbers.erase(number);
    not_begun.erase(number);
    setRunning(-1);
    cv.notify_all();
    return -rc;
}

void *ThreadRegistry::trampoline(void *arg) {
    Job *job = static_cast<Job *>(arg);
    Thread *t = job->t;
    StartRequest req = std::move(job->req);
    delete job;
    ThreadRegistry &reg = get();
    while (t != nullptr) {
        t->setHandle(pthread_self());
        tl_current = t;
        {
            std::lock_guard<std::mutex> g(reg.m);
            if (reg.not_begun.erase(t->number()) != 0) reg.cv.notify_all();
        }
        try {
            req.run();
        } catch (const std::exception &e) {
            dprintfx(DBG_ALWAYS, "Thread %d (%s) ended by an exception: %s\n", t->number(),
                     t->name(), e.what());
        }
        Thread::loseControl();
        tl_current = nullptr;
        Thread *next = nullptr;
        {
            std::lock_guard<std::mutex> g(reg.m);
            reg.running_numbers.erase(t->number());
            // A queued start takes over this slot and this system thread.
            if (!reg.queued.empty() && (reg.max_threads == 0 || reg.running <= reg.max_threads)) {
                req = std::move(reg.queued.front());
                reg.queued.pop_front();
                next = new Thread(reg.next_number++, req.name.c_str(), req.option);
                reg.running_numbers.insert(next->number());
            } else {
                --reg.running;
                reg.setRunning(-1);
            }
            reg.cv.notify_all();
        }
        delete t;
        t = next;
    }
    return nullptr;
}

void ThreadRegistry::setMax(int n) {
    std::unique_lock<std::mutex> l(m);
    max_threads = n < 0 ? 0 : n;
    while (!queued.empty() && (max_threads == 0 || running < max_threads)) {
        StartRequest req = std::move(queued.front());
        queued.pop_front();
        Thread *t = new Thread(next_number++, req.name.c_str(), req.option);
        ++running;
        running_numbers.insert(t->number());
        not_begun.insert(t->number());
        setRunning(1);
        l.unlock();
        launch(t, std::move(req));
        l.lock();
    }
}

template <class Pred>
int ThreadRegistry::waitUntil(int timeout_ms, Pred pred) {
    std::unique_lock<std::mutex> l(m);
    if (timeout_ms < 0) {
        cv.wait(l, pred);
        return 0;
    }
    return cv.wait_for(l, std::chrono::milliseconds(timeout_ms), pred) ? 0 : -1;
}

int ThreadRegistry::waitFor(int number, int timeout_ms) {
    return waitUntil(timeout_ms, [&] { return running_numbers.count(number) == 0; });
}

int ThreadRegistry::waitForAll(int timeout_ms) {
    return waitUntil(timeout_ms, [&] { return running_numbers.empty() && queued.empty(); });
}

// Numbers only grow: the starts made before the call are the numbers below
// the next one.
void ThreadRegistry::synchronize() {
    std::unique_lock<std::mutex> l(m);
    const int before = next_number;
    cv.wait(l, [&] { return not_begun.empty() || *not_begun.begin() >= before; });
}

namespace {

// The factory: the Thread object of the thread that set threading up.
class MultiThread : public Thread {
public:
    MultiThread() : Thread(0, "origin") {}

    int start_thread(ThreadAttrs &attrs, void (*fn)(), int option, const char *name) override {
        StartRequest r;
        r.fn0 = fn;
        return startRequest(attrs, std::move(r), option, name);
    }
    int start_thread(ThreadAttrs &attrs, void (*fn)(void *), void *arg, int option,
                     const char *name) override {
        StartRequest r;
        r.fn1 = fn;
        r.arg1 = arg;
        return startRequest(attrs, std::move(r), option, name);
    }
    int start_thread(ThreadAttrs &attrs, void (*fn)(void *, void *), void *arg1, void *arg2,
                     int option, const char *name) override {
        StartRequest r;
        r.fn2 = fn;
        r.arg1 = arg1;
        r.arg2 = arg2;
        return startRequest(attrs, std::move(r), option, name);
    }

private:
    static int startRequest(ThreadAttrs &attrs, StartRequest &&r, int option, const char *name) {
        if (r.fn0 == nullptr && r.fn1 == nullptr && r.fn2 == nullptr) return -EINVAL;
        r.attrs = attrs;
        r.option = option;
        r.name = name != nullptr ? name : "";
        return ThreadRegistry::get().start(std::move(r));
    }
};

// ---- Signal delivery on one thread ----

struct SignalTable {
    std::atomic<void (*)(int)> handler[NSIG];
    std::atomic<bool> registered[NSIG];
    int fd = -1;
    SignalTable() {
        for (int i = 0; i < NSIG; ++i) {
            handler[i] = nullptr;
            registered[i] = false;
        }
    }
};

SignalTable &signalTable() {
    static SignalTable *t = new SignalTable;  // never destroyed: the signal thread reads it
    return *t;
}

// Faults and the signals the system keeps for itself are not blocked; they
// keep their ordinary delivery.
bool isAsynchronous(int sig) {
    switch (sig) {
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
        case SIGTRAP:
        case SIGSYS:
        case SIGABRT:
        case SIGKILL:
        case SIGSTOP:
            return false;
        default:
            return sig > 0 && sig < SIGRTMIN;
    }
}

sigset_t asynchronousSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig = 1; sig < SIGRTMIN; ++sig)
        if (isAsynchronous(sig)) sigaddset(&set, sig);
    return set;
}

// What the process does with sig when nobody registered it: what its
// disposition says, as if the signal had not been blocked. The default action
// (ending, stopping, ignoring), SIG_IGN inherited from the parent, or a
// handler installed with sigaction outside the registry each keep their
// effect. Delivered to this thread alone, which blocks it again afterwards.
void deliverByDisposition(int sig) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

void dispatch(int sig) {
    SignalTable &t = signalTable();
    if (sig <= 0 || sig >= NSIG) return;
    if (!t.registered[sig].load()) {
        deliverByDisposition(sig);
        return;
    }
    void (*fn)(int) = t.handler[sig].load();
    if (fn == SIG_DFL) {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
        deliverByDisposition(sig);
        return;
    }
    if (fn == SIG_IGN || fn == nullptr) return;
    fn(sig);
}

void *signalLoop(void *) {
    int fd = signalTable().fd;
    for (;;) {
        struct signalfd_siginfo si;
        ssize_t n = ::read(fd, &si, sizeof si);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof si)) break;
        dispatch(static_cast<int>(si.ssi_signo));
    }
    return nullptr;
}

void setupSignals() {
    SignalTable &t = signalTable();
    sigset_t set = asynchronousSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A write to a closed connection must not end the process, whatever
    // thread writes (a thread the factory did not start may not block it).
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
    t.handler[SIGPIPE] = SIG_IGN;
    t.registered[SIGPIPE] = true;
    t.fd = signalfd(-1, &set, SFD_CLOEXEC);
    if (t.fd < 0) {
        dprintfx(DBG_ALWAYS,
                 "Thread::setup: signalfd failed (errno %d); signals keep their "
                 "ordinary delivery\n",
                 errno);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    if (pthread_create(&tid, &attr, signalLoop, nullptr) != 0)
        dprintfx(DBG_ALWAYS, "Thread::setup: the signal thread could not be started\n");
    pthread_attr_destroy(&attr);
}

}  // namespace

// ---- Thread ----

Thread::Thread(int number, const char *name, int option)
    : thread_number(number),
      thread_name(name != nullptr ? name : ""),
      start_option(option),
      tid(pthread_self()) {}

Thread::~Thread() {}

int Thread::start_thread(ThreadAttrs &, void (*)(), int, const char *) {
    return -ENOSYS;
}
int Thread::start_thread(ThreadAttrs &, void (*)(void *), void *, int, const char *) {
    return -ENOSYS;
}
int Thread::start_thread(ThreadAttrs &, void (*)(void *, void *), void *, void *, int,
                         const char *) {
    return -ENOSYS;
}

Thread *Thread::current_thread() {
    if (tl_current != nullptr) return tl_current;
    Thread *t = new Thread(ThreadRegistry::get().newNumber(), "");
    t->setHandle(pthread_self());
    tl_adopted.t = t;
    tl_current = t;
    return t;
}

int Thread::signal(int sig, void (*fn)(int)) {
    if (sig <= 0 || sig >= NSIG) return -EINVAL;
    register_signal_handler(sig, fn);
    return 0;
}

Thread *Thread::setup() {
    static std::once_flag once;
    std::call_once(once, [] {
        MultiThread *origin = new MultiThread;  // lives as long as the process
        origin->setHandle(pthread_self());
        tl_current = origin;
        setupSignals();
        origin_thread = origin;
    });
    return origin_thread;
}

void Thread::setMaxThreads(int n) {
    ThreadRegistry::get().setMax(n);
}

int Thread::waitForThread(int number, int timeout_ms) {
    return ThreadRegistry::get().waitFor(number, timeout_ms);
}

int Thread::waitForAllThreads(int timeout_ms) {
    return ThreadRegistry::get().waitForAll(timeout_ms);
}

void Thread::synchronize() {
    ThreadRegistry::get().synchronize();
}

void Thread::gainControl() {
    if (tl_control.held) return;
    controlMutex().lock();
    tl_control.held = true;
}

void Thread::loseControl() {
    if (!tl_control.held) return;
    tl_control.held = false;
    controlMutex().unlock();
}

int Thread::holdsControl() {
    return tl_control.held ? 1 : 0;
}

void Thread::register_signal_handler(int sig, void (*fn)(int)) {
    setup();
    if (sig <= 0 || sig >= NSIG) return;
    if (!isAsynchronous(sig)) {
        // Faults cannot wait for another thread: an ordinary handler.
        struct sigaction sa {};
        sa.sa_handler = fn;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
        return;
    }
    SignalTable &t = signalTable();
    t.handler[sig] = fn;
    t.registered[sig] = true;
}
