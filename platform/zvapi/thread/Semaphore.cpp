// Stand-in for the library's reader/writer lock behind Semaphore. The choices
// (writer preference, the promotable slot, the created forms, the state
// texts) are listed at SemInternal in lib/thread/Semaphore.h.
#include "lib/thread/Semaphore.h"

#include <pthread.h>

#include <algorithm>

#include "lib/thread/Thread.h"

int Semaphore::next_lock_id = 0;
pthread_mutex_t Semaphore::lock_id_mtx = PTHREAD_MUTEX_INITIALIZER;

Semaphore::Semaphore(int value, int readers, sem_type)
    : internal_sem(new SemInternal(value, readers)) {
    pthread_mutex_lock(&lock_id_mtx);
    id = static_cast<unsigned int>(next_lock_id++);
    pthread_mutex_unlock(&lock_id_mtx);
}

namespace {
struct Guard {
    explicit Guard(pthread_mutex_t &m) : m(m) { pthread_mutex_lock(&m); }
    ~Guard() { pthread_mutex_unlock(&m); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    pthread_mutex_t &m;
};

// The thread a lock operation acts for: the given Thread's, else the caller.
pthread_t tidOf(Thread *t) {
    return t != nullptr ? t->handle() : pthread_self();
}
}  // namespace

SemInternal::SemInternal(int v, int readers) : value(1), reader_count(0) {
    pthread_mutex_init(&mtx, nullptr);
    pthread_cond_init(&readers_cv, nullptr);
    pthread_cond_init(&writers_cv, nullptr);
    if (v <= 0) {
        if (readers > 0) {
            reader_count = readers;
            anonymous_readers = readers;
        } else {
            write_held = true;  // a gate: any thread's v opens it
            writer_known = false;
        }
    }
    publish();
}

SemInternal::~SemInternal() {
    pthread_cond_destroy(&writers_cv);
    pthread_cond_destroy(&readers_cv);
    pthread_mutex_destroy(&mtx);
}

void SemInternal::publish() {
    value = (write_held || reader_count > 0) ? 0 : 1;
}

bool SemInternal::holdsRead(pthread_t who) const {
    for (pthread_t r : reader_tids)
        if (pthread_equal(r, who)) return true;
    return false;
}

void SemInternal::dropReaderEntry(pthread_t who) {
    for (auto it = reader_tids.begin(); it != reader_tids.end(); ++it) {
        if (pthread_equal(*it, who)) {
            reader_tids.erase(it);
            return;
        }
    }
}

int SemInternal::takeWrite(Thread *t) {
    pthread_t who = tidOf(t);
    Guard g(mtx);
    ++writers_waiting;
    while (write_held || reader_count > 0) pthread_cond_wait(&writers_cv, &mtx);
    --writers_waiting;
    write_held = true;
    writer_known = true;
    writer_tid = who;
    writer = t;
    publish();
    return 0;
}

int SemInternal::takeRead(Thread *t, bool promotable) {
    pthread_t who = tidOf(t);
    Guard g(mtx);
    // A nested read is never held back by waiting writers (it would wait for
    // itself); a new reader is, so that writers are not starved.
    const bool nested = holdsRead(who);
    for (;;) {
        if (write_held) {
            pthread_cond_wait(&readers_cv, &mtx);
            continue;
        }
        if (!nested && (writers_waiting > 0 || promote_waiting)) {
            pthread_cond_wait(&readers_cv, &mtx);
            continue;
        }
        if (promotable && !nested && promotable_held) {
            pthread_cond_wait(&readers_cv, &mtx);
            continue;
        }
        break;
    }
    reader_count = reader_count + 1;
    reader_tids.push_back(who);
    // A nested promotable request while another thread has the slot is
    // granted as a plain read (waiting would deadlock against that thread's
    // promotion); its later promote is refused.
    if (promotable && !promotable_held) {
        promotable_held = true;
        promotable_tid = who;
    }
    publish();
    return 0;
}

int SemInternal::p() {
    return takeWrite(Thread::getThread());
}
int SemInternal::pr() {
    return takeRead(Thread::getThread(), false);
}
int SemInternal::p(Thread *t) {
    return takeWrite(t != nullptr ? t : Thread::getThread());
}
int SemInternal::pr(Thread *t) {
    return takeRead(t != nullptr ? t : Thread::getThread(), false);
}
int SemInternal::pr_promote() {
    return takeRead(Thread::getThread(), true);
}

int SemInternal::promote() {
    Thread *self = Thread::getThread();
    pthread_t who = pthread_self();
    Guard g(mtx);
    if (write_held || !holdsRead(who)) return -1;  // no read hold to promote
    if (promotable_held && !pthread_equal(promotable_tid, who)) return -1;
    if (std::count_if(reader_tids.begin(), reader_tids.end(),
                      [&](pthread_t r) { return pthread_equal(r, who) != 0; }) > 1)
        return -1;  // nested reads cannot all become the one write lock
    promotable_held = true;
    promotable_tid = who;
    promote_waiting = true;
    // Our own hold stays counted until the others are gone; new readers wait
    // meanwhile, and waiting writers come after us.
    while (reader_count > 1) pthread_cond_wait(&writers_cv, &mtx);
    promote_waiting = false;
    dropReaderEntry(who);
    reader_count = 0;
    promotable_held = false;
    write_held = true;
    writer_known = true;
    writer_tid = who;
    writer = self;
    publish();
    return 0;
}

int SemInternal::demote() {
    pthread_t who = pthread_self();
    Guard g(mtx);
    if (!write_held) return -1;
    if (writer_known && !pthread_equal(writer_tid, who)) return -1;
    write_held = false;
    writer_known = false;
    writer = nullptr;
    reader_count = reader_count + 1;
    reader_tids.push_back(who);
    promotable_held = true;  // no reader existed while the write was held
    promotable_tid = who;
    publish();
    pthread_cond_broadcast(&readers_cv);
    return 0;
}

Thread *SemInternal::getWriteLockHolder() {
    return writer;
}

void SemInternal::releaseLocked(pthread_t who) {
    if (write_held) {
        write_held = false;
        writer_known = false;
        writer = nullptr;
    } else if (reader_count > 0) {
        pthread_t released = who;
        if (holdsRead(who)) {
            dropReaderEntry(who);
        } else if (anonymous_readers > 0) {
            --anonymous_readers;
            released = pthread_t{};
        } else if (!reader_tids.empty()) {
            // Released on another thread's behalf.
            released = reader_tids.back();
            reader_tids.pop_back();
        }
        reader_count = reader_count - 1;
        if (promotable_held && (reader_count == 0 ||
                                (pthread_equal(promotable_tid, released) && !holdsRead(released))))
            promotable_held = false;
    } else {
        return;  // not held: nothing to release
    }
    publish();
    // Wake everybody: a promoter waits for one reader, writers for none, and
    // readers for the write lock or the promotable slot to be given back.
    pthread_cond_broadcast(&writers_cv);
    pthread_cond_broadcast(&readers_cv);
}

void SemInternal::do_v() {
    releaseLocked(pthread_self());
}

int SemInternal::release(Thread *t) {
    pthread_t who = tidOf(t);
    Guard g(mtx);
    if (!write_held && reader_count == 0) return -1;
    releaseLocked(who);
    return 0;
}

int SemInternal::v() {
    Guard g(mtx);
    if (!write_held && reader_count == 0) return -1;
    do_v();
    return 0;
}

int SemInternal::v(Thread *t) {
    return t == nullptr ? v() : release(t);
}

const char *SemInternal::state() const {
    if (value > 0) return "Unlocked";
    if (reader_count > 0) return "Shared Lock";
    return "Exclusive Lock";
}
