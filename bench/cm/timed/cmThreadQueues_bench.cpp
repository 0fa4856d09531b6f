// The time-delay queues under load: 100,000 enqueue-and-dequeue pairs of
// deferred steps on the deferred queue while 10,000 others wait, and how late
// after its stamp a due object reaches process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "cm/timed/ThreadQueues.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"

namespace {

// Two benchmarks drive time-delay queues. The first files and removes deferred steps on a cm's own
// deferredqueue beside a standing crowd of others. The second derives a queue whose process notes
// the clock and wakes the benchmark thread, which enqueues one object at a time and waits for that
// reading.
constexpr int WAITING = 10000;
constexpr int PAIRS = 100000;
constexpr time_t FAR = 2000000000;  // never due while the benchmark runs

// The caller owns the "bench" reference taken here and gives it back under the same label once the
// step is out of the queue.
cmStep *deferredStep(const std::string &id, time_t hold_until) {
    cmStep *s = new cmStep;
    s->get_ref("bench");
    s->id(id.c_str());
    s->holdUntil(hold_until);
    return s;
}

void BM_DeferredQueueEnqueueDequeuePairs(benchmark::State &state) {
    Thread::setup();
    cm process;
    std::vector<cmStep *> waiting, moving;
    for (int i = 0; i < WAITING; i++) {
        waiting.push_back(deferredStep("w." + std::to_string(i) + ".0", FAR + i % 500));
        process.deferredqueue.enqueue(waiting.back());
    }
    // The waiting steps share 500 stamps, 20 steps to each. These use 1,000, so step 499 ties with
    // waiting ones while step 500 is stamped past them all.
    for (int i = 0; i < PAIRS; i++)
        moving.push_back(deferredStep("m." + std::to_string(i) + ".0", FAR + i % 1000));
    for (auto _ : state) {
        for (cmStep *s : moving) {
            if (!process.deferredqueue.enqueue(s)) state.SkipWithError("enqueue refused");
            if (!process.deferredqueue.dequeue(s)) state.SkipWithError("dequeue missed");
        }
    }
    state.SetItemsProcessed(state.iterations() * PAIRS);
    for (cmStep *s : waiting) process.deferredqueue.dequeue(s);
    for (cmStep *s : waiting) s->rel_ref("bench");
    for (cmStep *s : moving) s->rel_ref("bench");
}
BENCHMARK(BM_DeferredQueueEnqueueDequeuePairs)->Unit(benchmark::kMillisecond);

class Due : public Context {
public:
    explicit Due(int at) : stamp(at) {}
    int stamp;
};

// Three-way order by stamp: 5 against 7 gives -1, 7 against 5 gives 1, equal stamps give 0.
// Comparing instead of subtracting cannot overflow.
int by_stamp(void *in_queue, void *other) {
    int a = static_cast<Due *>(static_cast<Context *>(in_queue))->stamp;
    int b = static_cast<Due *>(static_cast<Context *>(other))->stamp;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Records when each object reached process, in milliseconds of the clock.
class LatencyQueue : public TimeDelayQueue {
public:
    LatencyQueue() : TimeDelayQueue(by_stamp) {}
    // The queue is quieted here, not left to the base class: once this destructor is done, mtx and
    // cv are gone and process no longer resolves to this class.
    ~LatencyQueue() override {
        update_interval(0);
        wait_till_inactive();
    }
    void set_timestamp(Context *) override {}
    int get_timestamp(Context *c) override { return static_cast<Due *>(c)->stamp; }
    int process(Context *c) override {
        // Read before the dequeue and the lock, so that neither counts as lateness.
        long long at = Clock::current()->nowMs();
        dequeue(c);
        std::lock_guard<std::mutex> g(mtx);
        processed_at = at;
        cv.notify_all();
        return 0;
    }
    long long waitProcessed() {
        std::unique_lock<std::mutex> g(mtx);
        // The predicate also covers an object processed before the wait began. After ten seconds
        // without one the result is 0, which the caller reports as an error.
        cv.wait_for(g, std::chrono::seconds(10), [&] { return processed_at != 0; });
        long long at = processed_at;
        processed_at = 0;
        return at;
    }

private:
    std::mutex mtx;
    std::condition_variable cv;
    long long processed_at = 0;
};

// An object due in one to two seconds; the counter is how late after its
// stamp it was processed.
void BM_DueObjectLateness(benchmark::State &state) {
    Thread::setup();
    LatencyQueue q;
    long long worst = 0;
    for (auto _ : state) {
        int at = static_cast<int>(Clock::current()->now()) + 1;
        q.enqueue(new Due(at));
        long long processed = q.waitProcessed();
        if (processed == 0) state.SkipWithError("never processed");
        // Stamps are in seconds, the reading in milliseconds: stamp 100 processed at 100250 is 250
        // late. The LL keeps the product out of int range trouble.
        long long late = processed - at * 1000LL;
        if (late > worst) worst = late;
    }
    state.counters["worst_late_ms"] = static_cast<double>(worst);
}
BENCHMARK(BM_DueObjectLateness)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
