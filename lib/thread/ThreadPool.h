// The thread pool with its work items and results: a batch of WorkItems is
// handed to the pool's workers, each item's do_work runs once and yields one
// ResultItem, which goes to the batch's ResultQueue. The reference counts of
// items and results and the result queue's operations are the system's own;
// the pool is the library's.
#pragma once

#include <atomic>
#include <cstdlib>

#include "lib/sdo/RefCount.h"
#include "lib/thread/Condition.h"
#include "lib/thread/Mutex.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/UiList.h"

class ResultItem;

inline constexpr RefTrace WORK_ITEM_REFS("WorkItem");
inline constexpr RefTrace RESULT_ITEM_REFS("ResultItem");

// rel_ref of the logging classes: the count, then the line, then the abort
// on a count below 0.
int ref_release_logged(const RefTrace &trace, const void *address, const char *label,
                       std::atomic<int> &count);

class WorkItem {
public:
    WorkItem() : ref_count(0) {}
    virtual ~WorkItem() {}
    WorkItem(const WorkItem &) = delete;
    WorkItem &operator=(const WorkItem &) = delete;

    // The work; a new result (count 0), which the pool queues.
    virtual ResultItem *do_work() = 0;

    virtual int get_ref(const char *label) {
        return WORK_ITEM_REFS.up(this, label, [&] { return ref_count_change(ref_count, 1); });
    }
    // Deletes the item at 0.
    virtual int rel_ref(const char *label) {
        int n = ref_release_logged(WORK_ITEM_REFS, this, label, ref_count);
        if (n == 0) delete this;
        return n;
    }
    // Read without the lock; for logs only.
    virtual int display_ref() { return ref_count.load(std::memory_order_relaxed); }

private:
    std::atomic<int> ref_count;
};

// A result. A plain ResultItem also stands for an item that yielded none
// (its do_work threw or answered null).
class ResultItem {
public:
    ResultItem() : ref_count(0) {}
    virtual ~ResultItem() {}
    ResultItem(const ResultItem &) = delete;
    ResultItem &operator=(const ResultItem &) = delete;

    virtual int get_ref(const char *label) {
        return RESULT_ITEM_REFS.up(this, label, [&] { return ref_count_change(ref_count, 1); });
    }
    // Deletes the result at 0.
    virtual int rel_ref(const char *label) {
        int n = ref_release_logged(RESULT_ITEM_REFS, this, label, ref_count);
        if (n == 0) delete this;
        return n;
    }
    virtual int display_ref() { return ref_count.load(std::memory_order_relaxed); }

private:
    std::atomic<int> ref_count;
};

// The results of one batch, in the order they came. The queue holds one
// reference on each result; pop hands it to the caller. Reference counted
// (silently): the pool holds the queue while an item of it is pending.
class ResultQueue {
public:
    ResultQueue() : ref_count(0) {}
    virtual ~ResultQueue() { clear(); }
    ResultQueue(const ResultQueue &) = delete;
    ResultQueue &operator=(const ResultQueue &) = delete;

    // Releases every queued result, from the head. Takes and releases mtx.
    void clear() {
        mtx.lock();
        for (ResultItem *r = results.delete_first(); r != nullptr; r = results.delete_first())
            r->rel_ref("void ResultQueue::clear()");
        mtx.unlock();
    }
    int empty() {
        mtx.lock();
        int e = results.size() == 0;
        mtx.unlock();
        return e;
    }
    // The head result, with the queue's reference, or null.
    ResultItem *pop() {
        mtx.lock();
        ResultItem *r = results.delete_first();
        mtx.unlock();
        return r;
    }
    // Returns when the queue holds at least n results.
    void waitForCount(int n) {
        mtx.lock();
        while (results.size() < n) cnd.wait(mtx);
        mtx.unlock();
    }
    void waitForResult() { waitForCount(1); }

    // Queues r and takes a reference on it.
    void push(ResultItem *r) {
        r->get_ref("void ResultQueue::push(ResultItem*)");
        mtx.lock();
        results.insert_last(r);
        cnd.broadcast();
        mtx.unlock();
    }

    int get_ref(const char *) { return ref_count_change(ref_count, 1); }
    // Deletes the queue at 0.
    int rel_ref(const char *) {
        int n = ref_count_change(ref_count, -1);
        if (n == 0) delete this;
        return n;
    }

    // Guarded by mtx; cnd is broadcast on every push.
    UiList<ResultItem> results;
    Mutex mtx;
    Condition cnd;

private:
    std::atomic<int> ref_count;
};

class ThreadPoolWorkers;

// The library's pool of worker threads.
//
// Stand-in choices: items run in the order they were handed over, each on
// whichever worker is free; the pool holds a reference on each pending item
// and on its result queue, releases the item before its result is queued
// and the queue after; an item whose do_work throws or answers null yields a plain
// ResultItem, so that every item yields exactly one result. The destructor
// lets the pending items run, then ends the workers.
class ThreadPool {
public:
    // At least one worker.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Hands every item of the list to the workers; each result goes to rq.
    // The list itself is left as it is. Returns the number of items.
    int processWork(UiList<WorkItem> &items, ResultQueue *rq);
    // The same with a queue of its own; returns when every item has run, its
    // results released.
    int processWorkAndWait(UiList<WorkItem> &items);
    int getNumThreads() const { return num_threads; }

private:
    int num_threads;
    ThreadPoolWorkers *workers;
};
