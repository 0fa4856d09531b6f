// Bodies: lib/thread/Thread.cpp (own), platform/zvapi/thread/Thread.cpp.
// Threads: start, the calling thread's object, the process-wide
// thread control that serialises controlled work, and signal delivery on one
// thread. The statics and `start` are the inline layer every caller compiles
// against; the factory behind `origin_thread` is the library's (stand-in
// bodies in platform/zvapi/thread/Thread.cpp).
//
// Choices of the stand-in:
// - The factory is the Thread object of the thread that called Thread::setup
//   (normally main, before it starts any other thread); it has number 0.
//   Every thread started through it gets the next number (1, 2, ...); a thread
//   the factory did not start (a test's std::thread, say) gets a number and an
//   object of its own the first time it asks getThread, freed when it ends.
// - Threads are started detached; ThreadAttrs may give a stack size.
// - `start`'s integer option is recorded on the new thread (option()); the
//   stand-in gives it no further meaning.
// - Result -99: the configured maximum of running threads (setMaxThreads,
//   none by default) is reached. The start is not lost: it is queued and runs,
//   with a number of its own, as soon as a running thread ends. That is why
//   callers treat -99 as "not failed" and leave what they handed over with the
//   thread.
// - Other negative results are the negated error of pthread_create.
// - synchronize: returns once every thread the factory started before the
//   call has begun to run its function. A start queued by the maximum (-99)
//   is not waited for: it may wait for a thread that never ends.
// - Thread control: one process-wide mutex. gainControl by a thread that
//   holds it, and loseControl by one that does not, do nothing; a started
//   thread that ends while holding it gives it up.
// - Signals: Thread::setup blocks every asynchronous signal in the calling
//   thread, so every thread started afterwards has them blocked too; one
//   signal thread receives them (signalfd) and runs the registered handler
//   there, in ordinary thread context. SIGPIPE is ignored. A signal nobody
//   registered does what the process's disposition says, as if it had not
//   been blocked: its default action, or the SIG_IGN or handler sigaction
//   gave it outside the registry.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <string>

class Machine;
class TransAction;

// The attributes a thread is started with.
struct ThreadAttrs {
    enum : int {
        ZV_THREAD_STACKSIZE = 0x1,  // u.stacksize holds the stack size in bytes
    };
    int flags = 0;
    union {
        size_t stacksize;
        long reserved[4];
    } u{};
};

// The threads started through the factory that are still running.
class ThreadList {
public:
    int count() const { return running.load(std::memory_order_acquire); }

private:
    friend class ThreadRegistry;
    std::atomic<int> running{0};
};

class Thread {
public:
    // The process's thread factory; null until threading is set up.
    static Thread *origin_thread;
    static ThreadList active_thread_list;
    // The attributes every central manager thread is started with.
    static ThreadAttrs default_attrs;

    // Start a thread running fn with no, one or two arguments; the option and
    // the name are handed to the factory unchanged. Result: the new thread's
    // number (0 or more), or a negative error (see the choices above for -99).
    static int start(ThreadAttrs &attrs, void (*fn)(), int option, const char *name);
    static int start(ThreadAttrs &attrs, void (*fn)(void *), void *arg, int option,
                     const char *name);
    static int start(ThreadAttrs &attrs, void (*fn)(void *, void *), void *arg1, void *arg2,
                     int option, const char *name);

    // The calling thread's object, asked of origin_thread; null when
    // origin_thread is null.
    static Thread *getThread();

    // Waits until the threads started so far have begun (see above).
    static void synchronize();

    // The process-wide thread control.
    static void gainControl();
    static void loseControl();
    // Whether the calling thread holds it.
    static int holdsControl();

    // Runs fn(sig) on the signal thread whenever sig arrives; SIG_IGN ignores
    // it, SIG_DFL gives it its default action. Sets threading up if needed.
    static void register_signal_handler(int sig, void (*fn)(int));

    // --- Stand-in set-up and test seams ---
    // Creates the factory (the calling thread's object, number 0), blocks the
    // asynchronous signals in the calling thread, starts the signal thread and
    // ignores SIGPIPE. Idempotent; returns origin_thread.
    static Thread *setup();
    // The maximum number of running started threads; 0 (the default) for none.
    static void setMaxThreads(int n);
    // Waits until the thread with this number has ended (0), or the time-out
    // in milliseconds has passed (-1); a negative time-out waits for ever.
    static int waitForThread(int number, int timeout_ms = -1);
    // Waits until no started or queued thread remains (0), or the time-out.
    static int waitForAllThreads(int timeout_ms = -1);

    Thread(int number, const char *name, int option = 0);
    virtual ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    int number() const { return thread_number; }
    const char *name() const { return thread_name.c_str(); }
    // A thread that takes on new work under a new name (a kept answering
    // thread): set by the thread itself, the only reader of its name.
    void setName(const char *name) { thread_name = name != nullptr ? name : ""; }
    int option() const { return start_option; }
    // The system thread this object stands for.
    pthread_t handle() const { return tid.load(std::memory_order_acquire); }
    void setHandle(pthread_t t) { tid.store(t, std::memory_order_release); }

    // The machine at the other end of the transaction this thread runs; null
    // when it runs none. Set and read by the thread itself.
    Machine *getRemoteMachine() const { return remote_machine.load(std::memory_order_acquire); }
    void setRemoteMachine(Machine *m) { remote_machine.store(m, std::memory_order_release); }

    // The transaction whose data this thread decodes, for decoders whose
    // meaning depends on it (a surrogate for data decoded from memory); null
    // when it decodes for none. Set, restored and read by the thread itself.
    TransAction *txPtr = nullptr;

    // --- The factory's operations, answered by origin_thread ---
    // A plain Thread object is no factory: these refuse with -ENOSYS / null.
    virtual int start_thread(ThreadAttrs &attrs, void (*fn)(), int option, const char *name);
    virtual int start_thread(ThreadAttrs &attrs, void (*fn)(void *), void *arg, int option,
                             const char *name);
    virtual int start_thread(ThreadAttrs &attrs, void (*fn)(void *, void *), void *arg1, void *arg2,
                             int option, const char *name);
    // The calling thread's object.
    virtual Thread *current_thread();
    // The signal operation: hands sig to fn on the signal thread (as
    // register_signal_handler).
    virtual int signal(int sig, void (*fn)(int));

private:
    static int report_start(int rc, const char *function);

    int thread_number;
    std::string thread_name;
    int start_option;
    std::atomic<pthread_t> tid;
    std::atomic<Machine *> remote_machine{nullptr};
};
