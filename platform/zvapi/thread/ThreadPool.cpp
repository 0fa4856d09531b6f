// Stand-in for the library's thread pool (choices in lib/thread/ThreadPool.h).
#include "lib/thread/ThreadPool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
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

    static void run(void *arg);
    static ResultItem *work(WorkItem *item);

    std::mutex mtx;
    std::condition_variable changed;
    // Guarded by mtx.
    std::deque<Job> jobs;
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

void ThreadPoolWorkers::run(void *arg) {
    ThreadPoolWorkers *w = static_cast<ThreadPoolWorkers *>(arg);
    std::unique_lock<std::mutex> g(w->mtx);
    for (;;) {
        w->changed.wait(g, [w] { return !w->jobs.empty() || w->stopping; });
        if (w->jobs.empty()) {
            --w->running;
            w->changed.notify_all();
            return;
        }
        Job job = w->jobs.front();
        w->jobs.pop_front();
        g.unlock();
        ResultItem *r = work(job.item);
        // The item goes before its result is queued: once the caller holds
        // every result, nothing of the items runs here any more (a release
        // may log, on a printer the caller may end).
        job.item->rel_ref(__PRETTY_FUNCTION__);
        job.rq->push(r);
        job.rq->rel_ref(__PRETTY_FUNCTION__);
        g.lock();
    }
}

ThreadPool::ThreadPool(int threads)
    : num_threads(threads < 1 ? 1 : threads), workers(new ThreadPoolWorkers) {
    for (int i = 0; i < num_threads; ++i) {
        {
            std::lock_guard<std::mutex> g(workers->mtx);
            ++workers->running;
        }
        int rc = start_library_thread(ThreadPoolWorkers::run, workers, "ThreadPool::worker");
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
        workers->changed.notify_all();
        workers->changed.wait(g, [this] { return workers->running == 0; });
    }
    delete workers;
}

int ThreadPool::processWork(UiList<WorkItem> &items, ResultQueue *rq) {
    // The whole batch is queued under one lock and the workers are woken
    // after it is let go: a worker woken while the caller still queued
    // found the lock taken and slept again.
    std::vector<ThreadPoolWorkers::Job> batch;
    UiList<WorkItem>::cursor_t c = nullptr;
    for (WorkItem *item = items.next(c); item != nullptr; item = items.next(c)) {
        item->get_ref(__PRETTY_FUNCTION__);
        rq->get_ref(__PRETTY_FUNCTION__);
        batch.push_back({item, rq});
    }
    if (batch.empty()) return 0;
    {
        std::lock_guard<std::mutex> g(workers->mtx);
        workers->jobs.insert(workers->jobs.end(), batch.begin(), batch.end());
    }
    if (batch.size() >= static_cast<size_t>(num_threads))
        workers->changed.notify_all();
    else
        for (size_t i = 0; i < batch.size(); i++) workers->changed.notify_one();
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
