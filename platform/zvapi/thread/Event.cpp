// Stand-in bodies of the library's part of Event: do_post and wait, and the
// wait for the callers still inside at destruction.
#include "lib/thread/Event.h"

// Unchecked here and in wait: each waiter's gate is created held and opened
// by the poster, who never took it.
void Event::do_post(int c) NO_THREAD_SAFETY_ANALYSIS {
    code = c;
    posted = 1;
    // Unlink each waiter before opening its gate: once open, the waiter may
    // return and its element (on its stack) is gone.
    while (EventElement *e = waiting.remove_first()) {
        e->code = c;
        e->posted = 1;
        Semaphore *gate = e->post_sem;
        gate->v();
    }
}

int Event::wait() NO_THREAD_SAFETY_ANALYSIS {
    Presence here(*this);
    event_sem.p();
    if (posted) {
        int c = code;
        event_sem.v();
        return c;
    }
    Semaphore gate(0, 0);  // created held; do_post opens it
    EventElement element;
    element.event = this;
    element.post_sem = &gate;
    waiting.insert_last(&element);
    event_sem.v();
    gate.p();
    return element.code;
}

int Event::isPosted() {
    event_sem.pr();
    int p = posted;
    event_sem.v();
    return p;
}

int Event::postedCode() {
    event_sem.pr();
    int c = code;
    event_sem.v();
    return c;
}

int Event::waiterCount() {
    event_sem.pr();
    int n = waiting.size();
    event_sem.v();
    return n;
}

void Event::wait_until_left() {
    std::unique_lock<std::mutex> l(inside_mtx);
    inside_cv.wait(l, [this] { return inside == 0; });
}
