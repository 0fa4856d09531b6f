// 10,000 reservations due within one minute carried through their set-up,
// start and end stages on the real clock: how late after its stamp each
// stage reached each reservation. The baseline is as many bare objects on
// a time-delay queue whose process only takes them off, due over the same
// spread, measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/reservation/cmReservation.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"

namespace {

// Compares how late two kinds of objects are handled by time-delay queues. In the baseline
// BareQueue::process() writes the time into each Due itself; in the other benchmark the main
// thread polls the reservations' states. Both turn the times into milliseconds after the stamp and
// hand them to report(). Queues are stopped before the objects they hold are released.
constexpr int RESERVATIONS = 10000;
constexpr int SPREAD = 20;  // seconds over which the set-ups fall due
constexpr int STAGE = 10;   // seconds from set-up to start and from start to end

long long nowMs() {
    return Clock::current()->nowMs();
}

// stamp is in seconds and processed_ms in milliseconds, where 0 means not yet processed. The
// latter is atomic because the queue's processing writes it while the benchmark thread polls it.
class Due : public Context {
public:
    explicit Due(int at) : stamp(at) {}
    int stamp;
    std::atomic<long long> processed_ms{0};
};

// Orders by stamp, then by address. With 500 objects sharing each second the tie-break is needed:
// 0 comes back only for an object compared with itself, so a dequeue finds exactly that one.
int by_stamp(void *in_queue, void *other) {
    Due *a = static_cast<Due *>(static_cast<Context *>(in_queue));
    Due *b = static_cast<Due *>(static_cast<Context *>(other));
    if (a->stamp != b->stamp) return a->stamp < b->stamp ? -1 : 1;
    return a < b ? -1 : (a > b ? 1 : 0);
}

class BareQueue : public TimeDelayQueue {
public:
    BareQueue() : TimeDelayQueue(by_stamp) {}
    ~BareQueue() override {
        // The queue is stopped and waited for here, while process() and get_timestamp() of this
        // class can still be called; in the base destructor these overrides would be gone.
        update_interval(0);
        wait_till_inactive();
    }
    // Empty because the stamp is fixed when the Due is made.
    void set_timestamp(Context *) override {}
    int get_timestamp(Context *c) override { return static_cast<Due *>(c)->stamp; }
    int process(Context *c) override {
        static_cast<Due *>(c)->processed_ms = nowMs();
        dequeue(c);
        return 0;
    }
};

// Takes its own copy to sort, which must not be empty. For 10,000 values the p99 index is 9900,
// leaving 99 values above it.
void report(benchmark::State &state, const char *name, std::vector<long long> late) {
    std::sort(late.begin(), late.end());
    state.counters[std::string(name) + "_worst_late_ms"] = static_cast<double>(late.back());
    state.counters[std::string(name) + "_p99_late_ms"] =
        static_cast<double>(late[late.size() * 99 / 100]);
}

void BM_BareQueueBaseline(benchmark::State &state) {
    Thread::setup();
    for (auto _ : state) {
        BareQueue q;
        std::vector<Due *> objects;
        // Two seconds ahead, to leave time for filling the queue before the first object is due.
        int first = static_cast<int>(Clock::current()->now()) + 2;
        for (int i = 0; i < RESERVATIONS; i++) {
            objects.push_back(new Due(first + i % SPREAD));
            objects.back()->get_ref("bench");
            q.enqueue(objects.back());
        }
        while (std::any_of(objects.begin(), objects.end(),
                           [](Due *d) { return d->processed_ms == 0; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<long long> late;
        // The long long factor matters: a present-day stamp in seconds times 1000 does not fit in
        // an int.
        for (Due *d : objects) late.push_back(d->processed_ms - d->stamp * 1000LL);
        report(state, "stage", late);
        for (Due *d : objects) d->rel_ref("bench");
    }
}
BENCHMARK(BM_BareQueueBaseline)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A reservation's stage is seen by a watcher that samples every state each
// 5 ms; each stage's lateness is the first sight of its state after the
// stamp.
void BM_TenThousandReservationsPassTheirStages(benchmark::State &state) {
    Thread::setup();
    for (auto _ : state) {
        cm process;
        process.MaxCMInterval = 0;
        // A day, far beyond the length of the run; the clean-up below takes the reservations off
        // this queue itself.
        process.reservationremovequeue.update_delay_time(86400);
        std::vector<cmReservation *> all;
        time_t first = Clock::current()->now() + 2;
        for (int i = 0; i < RESERVATIONS; i++) {
            auto *r = new cmReservation(string(("bench." + std::to_string(i) + ".r").c_str()));
            r->get_ref("bench");
            r->setReservationSetupTime(STAGE);
            // The start is put STAGE after the wanted set-up time. Reservation 23 has its set-up
            // due at first + 3, its start at first + 13 and its end at first + 23.
            r->setReservationStartTime(first + i % SPREAD + STAGE);
            r->setReservationDuration(STAGE);
            all.push_back(r);
        }
        // Released again before the sampling begins, so the stages can go on while the states are
        // watched.
        process.lockQueues("bench");
        for (cmReservation *r : all) enqueue_reservation(r, false);
        process.unlockQueues("bench");
        std::vector<long long> seen[3];
        for (auto &v : seen) v.assign(RESERVATIONS, 0);
        const reservation_state_code stages[3] = {RESERVATION_SETUP, RESERVATION_ACTIVE,
                                                  RESERVATION_COMPLETE};
        int left = RESERVATIONS * 3;
        // 80 seconds from now, while the last end falls due about 41 seconds after first was
        // worked out (2 + 19 + 10 + 10).
        long long give_up = nowMs() + (SPREAD + 3 * STAGE + 30) * 1000LL;
        while (left > 0 && nowMs() < give_up) {
            long long t = nowMs();
            for (int i = 0; i < RESERVATIONS; i++) {
                reservation_state_code s = all[i]->getReservationStatus();
                // A state beyond stages[k] counts as having reached it, so a reservation that
                // passes two stages between samples gets the same time for both. This relies on
                // the three codes rising in stage order.
                for (int k = 0; k < 3; k++)
                    if (seen[k][i] == 0 && s >= stages[k]) {
                        seen[k][i] = t;
                        left--;
                    }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (left > 0) state.SkipWithError("a stage was never reached");
        const char *names[3] = {"setup", "start", "end"};
        for (int k = 0; k < 3; k++) {
            std::vector<long long> late;
            for (int i = 0; i < RESERVATIONS; i++) {
                time_t start = all[i]->getReservationStartTime();
                time_t stamp = k == 0 ? start - STAGE : (k == 1 ? start : start + STAGE);
                late.push_back(seen[k][i] - stamp * 1000LL);
            }
            report(state, names[k], late);
        }
        // Stopped before the clean-up, so no stage is processed while reservations are being taken
        // off. The wait comes before lockQueues, so that processing which needs that lock could
        // still finish.
        for (TimeDelayQueue *q : std::vector<TimeDelayQueue *>{&process.reservationsetupqueue,
                                                               &process.reservationstartqueue,
                                                               &process.reservationendqueue}) {
            q->update_interval(0);
            q->wait_till_inactive();
        }
        process.lockQueues("bench");
        for (cmReservation *r : all) {
            process.reservationremovequeue.dequeue(r);
            process.active_reservation_path.dequeue(r);
            string key(r->getReservationID());
            process.global_reservation_path.dequeue(&key);
        }
        process.unlockQueues("bench");
        // The reference taken at creation goes last, as the loops above still read each
        // reservation's start time and ID.
        for (cmReservation *r : all) r->rel_ref("bench");
    }
}
BENCHMARK(BM_TenThousandReservationsPassTheirStages)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
