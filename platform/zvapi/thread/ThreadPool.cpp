// Stand-in for the library's thread pool (choices in lib/thread/ThreadPool.h).
#include "lib/thread/ThreadPool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

#include "lib/fwork/Debug.h"
#include "platform/zvapi/thread/TimerSupport.h"

int ref_release_logged(const RefTrace &trace, const void *address, const char *label,
                       std::atomic<int> &count) {
    int n = trace.down(address, label,
                       [&] { return count.fetch_sub(1, std::memory_order_acq_rel) - 1; });
    if (n < 0) abort();
    return n;
}

class ThreadPoolWorkers {
public:
    struct Job {
        WorkItem *item;
        ResultQueue *rq;
    };
    // One worker thread. An idle worker sleeps on its own semaphore and is
    // handed its next job before it is woken, so that it takes no lock to
    // find it, and waking one worker never waits for another to have woken
    // (the second signal of a shared condition did, for the first worker's
    // wake-up: about 80 us on the caller of a batch here).
    struct Worker {
        ThreadPoolWorkers *pool;
        std::binary_semaphore wake{0};
        // Written by the waker under mtx before it releases wake, read by
        // the worker after acquiring it.
        Job job{};
        bool has_job = false;
    };

    static void run(void *arg);
    static ResultItem *work(WorkItem *item);
    static void finish(const Job &job);

    std::mutex mtx;
    // The destructor's wait for the workers to end.
    std::condition_variable ended;
    // Guarded by mtx: the jobs no idle worker was handed, and the idle
    // workers, the last to become idle on top (its processor likely awake).
    std::deque<Job> jobs;
    std::vector<Worker *> idle;
    std::vector<std::unique_ptr<Worker>> all;
    int running = 0;
    bool stopping = false;
};

ResultItem *ThreadPoolWorkers::work(WorkItem *item) {
    try {
        ResultItem *r = item->do_work();
        if (r != nullptr) return r;
        dprintfx(DBG_ALWAYS, "%s: work item %p yielded no result.\n", __PRETTY_FUNCTION__,
                 static_cast<void *>(item));
    } catch (const std::exception &e) {
        dprintfx(DBG_ALWAYS, "%s: work item %p ended with an exception: %s\n", __PRETTY_FUNCTION__,
                 static_cast<void *>(item), e.what());
    } catch (...) {
        dprintfx(DBG_ALWAYS, "%s: work item %p ended with an exception.\n", __PRETTY_FUNCTION__,
                 static_cast<void *>(item));
    }
    return new ResultItem;
}

void ThreadPoolWorkers::finish(const Job &job) {
    ResultItem *r = work(job.item);
    // The item goes before its result is queued: once the caller holds
    // every result, nothing of the items runs here any more (a release
    // may log, on a printer the caller may end).
    job.item->rel_ref(__PRETTY_FUNCTION__);
    job.rq->push(r);
    job.rq->rel_ref(__PRETTY_FUNCTION__);
}

void ThreadPoolWorkers::run(void *arg) {
    Worker *self = static_cast<Worker *>(arg);
    ThreadPoolWorkers *w = self->pool;
    std::unique_lock<std::mutex> g(w->mtx);
    for (;;) {
        if (!w->jobs.empty()) {
            Job job = w->jobs.front();
            w->jobs.pop_front();
            g.unlock();
            finish(job);
            g.lock();
            continue;
        }
        if (w->stopping) {
            --w->running;
            w->ended.notify_all();
            return;
        }
        w->idle.push_back(self);
        g.unlock();
        self->wake.acquire();
        // The destructor wakes a worker with no job.
        if (self->has_job) {
            self->has_job = false;
            finish(self->job);
        }
        g.lock();
    }
}

ThreadPool::ThreadPool(int threads)
    : num_threads(threads < 1 ? 1 : threads), workers(new ThreadPoolWorkers) {
    for (int i = 0; i < num_threads; ++i) {
        ThreadPoolWorkers::Worker *worker;
        {
            std::lock_guard<std::mutex> g(workers->mtx);
            ++workers->running;
            workers->all.push_back(std::make_unique<ThreadPoolWorkers::Worker>());
            worker = workers->all.back().get();
            worker->pool = workers;
        }
        int rc = start_library_thread(ThreadPoolWorkers::run, worker, "ThreadPool::worker");
        if (rc < 0 && rc != -99) {
            dprintfx(DBG_ALWAYS, "%s: cannot start worker %d, rc = %d\n", __PRETTY_FUNCTION__, i,
                     rc);
            std::lock_guard<std::mutex> g(workers->mtx);
            --workers->running;
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        std::unique_lock<std::mutex> g(workers->mtx);
        workers->stopping = true;
        for (ThreadPoolWorkers::Worker *idle : workers->idle) idle->wake.release();
        workers->idle.clear();
        workers->ended.wait(g, [this] { return workers->running == 0; });
    }
    delete workers;
}

int ThreadPool::processWork(UiList<WorkItem> &items, ResultQueue *rq) {
    // The whole batch is handed out under one lock, each idle worker its
    // own job and the rest queued, and the workers are woken after it is
    // let go: a worker woken while the caller still queued found the lock
    // taken and slept again.
    std::vector<ThreadPoolWorkers::Job> batch;
    UiList<WorkItem>::cursor_t c = nullptr;
    for (WorkItem *item = items.next(c); item != nullptr; item = items.next(c)) {
        item->get_ref(__PRETTY_FUNCTION__);
        rq->get_ref(__PRETTY_FUNCTION__);
        batch.push_back({item, rq});
    }
    if (batch.empty()) return 0;
    std::vector<ThreadPoolWorkers::Worker *> woken;
    {
        std::lock_guard<std::mutex> g(workers->mtx);
        for (const ThreadPoolWorkers::Job &job : batch) {
            if (workers->idle.empty()) {
                workers->jobs.push_back(job);
                continue;
            }
            ThreadPoolWorkers::Worker *idle = workers->idle.back();
            workers->idle.pop_back();
            idle->job = job;
            idle->has_job = true;
            woken.push_back(idle);
        }
    }
    for (ThreadPoolWorkers::Worker *idle : woken) idle->wake.release();
    return static_cast<int>(batch.size());
}

int ThreadPool::processWorkAndWait(UiList<WorkItem> &items) {
    ResultQueue *rq = new ResultQueue;
    rq->get_ref(__PRETTY_FUNCTION__);
    int n = processWork(items, rq);
    rq->waitForCount(n);
    // The results go here, not in whichever worker drops the queue last.
    rq->clear();
    rq->rel_ref(__PRETTY_FUNCTION__);
    return n;
}
