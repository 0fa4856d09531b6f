// Posted events: a posted flag with a code, guarded by the
// event's own semaphore. Threads wait for it with `wait`; `post`, `reset` and
// the destructor are the inline layer; `do_post` and `wait` are the
// library's (stand-in: platform/zvapi/thread/Event.cpp).
//
// Stand-in choices: waiters wake in the order they started waiting; each
// waiter sleeps on a gate of its own (a Semaphore created held), which
// do_post opens after recording the code in the waiter's element.
//
// Destruction: the destructor wakes every waiter with -1. Waking them is not enough: a waiter still
// inside `wait` when the memory goes would run on in freed memory. So every caller of wait, post
// and reset is counted while it is inside, and the destructor, after the -1 wake-up, waits until
// that count is 0 before the members go. Owners should still stop their waiters (post, then join)
// before destroying an event; the -1 wake-up is the last resort. Calling into an event whose
// destructor has already begun is the caller's error and is not guarded.
#pragma once

#include <condition_variable>
#include <mutex>

#include "lib/thread/List.h"
#include "lib/thread/Semaphore.h"

class Event;

// One waiter.
struct EventElement {
    Event *event = nullptr;
    int code = 0;                   // the code the waiter was woken with
    int posted = 0;                 // non-zero once woken
    Semaphore *post_sem = nullptr;  // the gate the waiter sleeps on
    ListLink<EventElement> link;
};

class Event : public SynchronizationEvent {
public:
    Event() : code(0), posted(0), waiting(&EventElement::link) {}
    ~Event() override {
        event_sem.p();
        if (!posted) do_post(-1);
        event_sem.v();
        wait_until_left();
    }
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    // Posting an event that is already posted does nothing.
    void post(int c) {
        Presence here(*this);
        event_sem.p();
        if (!posted) do_post(c);
        event_sem.v();
    }
    void post_ready() override { post(0); }
    // Wakes present waiters with the code when the event is not posted, then
    // leaves it unposted.
    void reset(int c = 0) {
        Presence here(*this);
        event_sem.p();
        if (!posted) do_post(c);
        posted = 0;
        event_sem.v();
    }

    // Sleeps until the event is posted and returns the code it was posted
    // with (at once when it is posted already).
    int wait();
    // Records the code, marks the event posted and wakes every waiter.
    // Called with event_sem held for write.
    void do_post(int c) REQUIRES(event_sem);

    // Snapshots, each taken under event_sem.
    int isPosted();
    int postedCode();
    int waiterCount();

private:
    // Counts a caller while it is inside an operation of the event.
    class Presence {
    public:
        explicit Presence(Event &e) : e(e) {
            std::lock_guard<std::mutex> g(e.inside_mtx);
            ++e.inside;
        }
        ~Presence() {
            std::lock_guard<std::mutex> g(e.inside_mtx);
            if (--e.inside == 0) e.inside_cv.notify_all();
        }
        Presence(const Presence &) = delete;
        Presence &operator=(const Presence &) = delete;

    private:
        Event &e;
    };
    void wait_until_left();

    Semaphore event_sem;
    // Guarded by event_sem.
    int code;
    int posted;
    List<EventElement> waiting;

    std::mutex inside_mtx;
    std::condition_variable inside_cv;
    int inside = 0;  // guarded by inside_mtx
};
