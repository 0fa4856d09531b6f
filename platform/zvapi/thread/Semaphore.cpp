// Stand-in for the library's reader/writer lock behind Semaphore. The choices
// (writer preference, the promotable slot, the created forms, the state
// texts) are listed at SemInternal in lib/thread/Semaphore.h.
//
// Readers pass without the internal mutex while no writer holds, waits or
// promotes (blockers is 0): each counts itself in its own Holder record and
// then looks at blockers again, and a writer raises blockers before it adds
// up the records, so that a reader and a writer never both pass. Writers,
// promotion, demotion, promotable reads, releases of holds that are not
// the caller's own, and a thread's first read through a record it does not
// have in its cache run under the mutex; a record changes owner only there.
// The one exception is the very first read of a lock (firstRead): with no
// record listed, no thread can own one, so the reader takes the lock's own
// record and lists it without the mutex.
#include "lib/thread/Semaphore.h"

#include <pthread.h>

#include "lib/thread/Thread.h"

std::atomic<unsigned int> Semaphore::next_lock_id{0};

Semaphore::Semaphore(int value, int readers, sem_type)
    : internal_sem(value > 0 ? nullptr : new SemInternal(value, readers)),
      id(next_lock_id.fetch_add(1, std::memory_order_relaxed)) {}

SemInternal *Semaphore::make() {
    SemInternal *fresh = new SemInternal(1, 0);
    SemInternal *expected = nullptr;
    if (internal_sem.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                             std::memory_order_acquire))
        return fresh;
    delete fresh;
    return expected;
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

bool same(pthread_t a, pthread_t b) {
    return pthread_equal(a, b) != 0;
}

std::atomic<unsigned long long> next_uid{1};

// Per thread, its record on the locks it read last, by lock uid: sets of
// a few ways, the way used longest ago making room. A lock read once (a
// step's, in a report) then takes the place of another lock read once, not
// of one the thread reads every time (the step index, the configuration):
// finding a record without the cache walks every thread's record, each on
// a line its owner writes.
struct CacheSlot {
    unsigned long long uid = 0;
    void *holder = nullptr;
    unsigned long long gen = 0;   // the record's generation when it was ours
    unsigned long long used = 0;  // cache_clock at the last look-up
};
constexpr int CACHE_SETS = 16;
constexpr int CACHE_WAYS = 4;
thread_local CacheSlot holder_cache[CACHE_SETS][CACHE_WAYS];
thread_local unsigned long long cache_clock = 0;

const CacheSlot *cachedSlot(unsigned long long uid) {
    for (CacheSlot &slot : holder_cache[uid % CACHE_SETS])
        if (slot.uid == uid) {
            slot.used = ++cache_clock;
            return &slot;
        }
    return nullptr;
}

void cacheHolder(unsigned long long uid, void *holder, unsigned long long gen) {
    CacheSlot *victim = nullptr;
    for (CacheSlot &slot : holder_cache[uid % CACHE_SETS]) {
        if (slot.uid == uid) {
            victim = &slot;
            break;
        }
        if (victim == nullptr || slot.used < victim->used) victim = &slot;
    }
    *victim = CacheSlot{uid, holder, gen, ++cache_clock};
}
}  // namespace

SemInternal::SemInternal(int v, int readers)
    : uid(next_uid.fetch_add(1, std::memory_order_relaxed)) {
    pthread_mutex_init(&mtx, nullptr);
    pthread_cond_init(&readers_cv, nullptr);
    pthread_cond_init(&writers_cv, nullptr);
    if (v <= 0) {
        if (readers > 0) {
            anonymous_readers = readers;
        } else {
            write_held = true;  // a gate: any thread's v opens it, its writer_tid none
        }
    }
    recount();
}

SemInternal::~SemInternal() {
    for (Holder *h = holders.load(); h != nullptr;) {
        Holder *next = h->next;
        if (h != &first) delete static_cast<Spare *>(h);
        h = next;
    }
    pthread_cond_destroy(&writers_cv);
    pthread_cond_destroy(&readers_cv);
    pthread_mutex_destroy(&mtx);
}

int SemInternal::countReaders() const {
    int n = anonymous_readers.load();
    for (Holder *h = holders.load(std::memory_order_acquire); h != nullptr; h = h->next)
        n += holds(h);
    return n;
}

int SemInternal::countValue() const {
    return (write_held.load() || countReaders() > 0) ? 0 : 1;
}

void SemInternal::recount() {
    blockers.store((write_held ? 1 : 0) + writers_waiting + (promote_waiting ? 1 : 0));
}

SemInternal::Holder *SemInternal::holderOf(pthread_t who) const {
    for (Holder *h = holders.load(std::memory_order_acquire); h != nullptr; h = h->next)
        if (same(h->owner, who)) return h;
    return nullptr;
}

bool SemInternal::holdsRead(pthread_t who) const {
    Holder *h = holderOf(who);
    return h != nullptr && holds(h) > 0;
}

void SemInternal::addHold(Holder *h) {
    unsigned long long s = h->state.load();
    while (!h->state.compare_exchange_weak(s, (s & ~Holder::FREE) + 1)) {
    }
}

bool SemInternal::dropHold(Holder *h) {
    unsigned long long s = h->state.load();
    for (;;) {
        if (Holder::count(s) == 0) return false;
        unsigned long long next = s - 1;
        if (Holder::count(next) == 0) next |= Holder::FREE;
        if (h->state.compare_exchange_weak(s, next)) return true;
    }
}

// A record free of holds passes to who unless its owner took it back
// through its cache since the last claim: that mark is cleared instead, so
// that a record read often stays with its owner while one read once goes
// to the next reader. The new generation makes the old owner's cache entry
// miss.
SemInternal::Holder *SemInternal::claim(pthread_t who) {
    Holder *h = holderOf(who);
    for (Holder *c = holders.load(std::memory_order_acquire); h == nullptr && c != nullptr;
         c = c->next) {
        unsigned long long s = c->state.load();
        while ((s & Holder::FREE) != 0) {
            const unsigned long long next =
                (s & Holder::AGAIN) != 0
                    ? s & ~Holder::AGAIN
                    : ((Holder::gen(s) + 1) << Holder::GEN_SHIFT) | Holder::FREE;
            if (!c->state.compare_exchange_weak(s, next)) continue;
            if ((s & Holder::AGAIN) == 0) {
                c->owner = who;
                h = c;
            }
            break;
        }
    }
    if (h == nullptr) {
        h = first_taken.exchange(true) ? new Spare : &first;
        h->owner = who;
        list(h);
    }
    if (same(who, pthread_self())) cacheHolder(uid, h, Holder::gen(h->state.load()));
    return h;
}

// firstRead lists without mtx, so a push under it is an exchange too.
void SemInternal::list(Holder *h) {
    Holder *head = holders.load(std::memory_order_relaxed);
    do {
        h->next = head;
    } while (!holders.compare_exchange_weak(head, h, std::memory_order_release,
                                            std::memory_order_relaxed));
}

void SemInternal::wakeWriters() {
    Guard g(mtx);
    pthread_cond_broadcast(&writers_cv);
}

// A reader that counted itself and then found a writer: it steps back.
void SemInternal::undoRead(Holder *h) {
    dropHold(h);
    wakeWriters();
}

// Through the cached record only, and only while it is still of our
// generation; a thread without one claims under the mutex.
bool SemInternal::fastRead() {
    const CacheSlot *slot = cachedSlot(uid);
    if (slot == nullptr) return false;
    Holder *h = static_cast<Holder *>(slot->holder);
    unsigned long long s = h->state.load();
    for (;;) {
        if (Holder::gen(s) != slot->gen) return false;
        const bool nested = Holder::count(s) > 0;
        if (!nested && blockers.load() != 0) return false;
        const unsigned long long next =
            (s & Holder::FREE) != 0 ? ((s & ~Holder::FREE) | Holder::AGAIN) + 1 : s + 1;
        if (!h->state.compare_exchange_weak(s, next)) continue;
        if (!nested && blockers.load() != 0) {
            undoRead(h);
            return false;
        }
        return true;
    }
}

// The lock's own record with one hold, listed as the first record. An
// empty list means that no thread has a record, the caller included, so
// that this one is its only one, as a claim would make it. The hold is
// counted before blockers is read again, as fastRead does.
bool SemInternal::firstRead() {
    if (holders.load() != nullptr || blockers.load() != 0) return false;
    if (first_taken.exchange(true)) return false;
    first.owner = pthread_self();
    first.state.store(1);  // generation 0, one hold
    Holder *none_yet = nullptr;
    if (!holders.compare_exchange_strong(none_yet, &first)) {
        // A claim under mtx listed a record meanwhile, perhaps for this
        // thread: the lock's own goes to the list free and of nobody, for the
        // next claim to take.
        first.owner = pthread_t{};
        first.state.store(Holder::FREE);
        list(&first);
        return false;
    }
    if (blockers.load() != 0) {
        undoRead(&first);  // the caller's record now, found by its claim
        return false;
    }
    cacheHolder(uid, &first, 0);
    return true;
}

bool SemInternal::fastRelease() {
    if (write_held.load()) return false;
    if (same(promotable_tid.load(), pthread_self())) return false;
    const CacheSlot *slot = cachedSlot(uid);
    if (slot == nullptr) return false;
    Holder *h = static_cast<Holder *>(slot->holder);
    unsigned long long s = h->state.load();
    if (Holder::gen(s) != slot->gen || Holder::count(s) == 0) return false;
    unsigned long long next = s - 1;
    if (Holder::count(next) == 0) next |= Holder::FREE;
    // A failed exchange means another thread released a hold for us.
    if (!h->state.compare_exchange_strong(s, next)) return false;
    if (blockers.load() != 0) wakeWriters();
    return true;
}

int SemInternal::takeWrite(Thread *t) {
    pthread_t who = tidOf(t);
    Guard g(mtx);
    ++writers_waiting;
    recount();
    while (write_held || countReaders() > 0) {
        ++sleeps;
        pthread_cond_wait(&writers_cv, &mtx);
    }
    --writers_waiting;
    write_held = true;
    writer_tid = who;
    writer = t;
    recount();
    return 0;
}

int SemInternal::takeRead(pthread_t who, bool promotable) {
    if (!promotable && same(who, pthread_self()) && (fastRead() || firstRead())) return 0;
    Guard g(mtx);
    // A nested read is never held back by waiting writers (it would wait for
    // itself); a new reader is, so that writers are not starved.
    const bool nested = holdsRead(who);
    for (;;) {
        const bool wait = write_held || (!nested && (writers_waiting > 0 || promote_waiting)) ||
                          (promotable && !nested && promotable_held);
        if (!wait) break;
        ++readers_waiting;
        ++sleeps;
        pthread_cond_wait(&readers_cv, &mtx);
        --readers_waiting;
    }
    // Claimed after the wait: a free record may pass to another thread while
    // we sleep, and changes owner only under mtx.
    addHold(claim(who));
    // A nested promotable request while another thread has the slot is
    // granted as a plain read (waiting would deadlock against that thread's
    // promotion); its later promote is refused.
    if (promotable && !promotable_held) {
        promotable_held = true;
        promotable_tid = who;
    }
    return 0;
}

int SemInternal::p() {
    return takeWrite(Thread::getThread());
}
int SemInternal::pr() {
    return takeRead(pthread_self(), false);
}
int SemInternal::p(Thread *t) {
    return takeWrite(t != nullptr ? t : Thread::getThread());
}
int SemInternal::pr(Thread *t) {
    return takeRead(tidOf(t != nullptr ? t : Thread::getThread()), false);
}
int SemInternal::pr_promote() {
    return takeRead(pthread_self(), true);
}

int SemInternal::promote() {
    Thread *self = Thread::getThread();
    pthread_t who = pthread_self();
    Guard g(mtx);
    Holder *h = holderOf(who);
    if (write_held || h == nullptr || holds(h) == 0) return -1;  // no read hold to promote
    if (promotable_held && !same(promotable_tid, who)) return -1;
    if (holds(h) > 1) return -1;  // nested reads cannot all become the one write lock
    promotable_held = true;
    promotable_tid = who;
    promote_waiting = true;
    recount();
    // Our own hold stays counted until the others are gone; new readers wait
    // meanwhile, and waiting writers come after us.
    while (countReaders() > 1) {
        ++sleeps;
        pthread_cond_wait(&writers_cv, &mtx);
    }
    promote_waiting = false;
    promotable_held = false;
    promotable_tid = pthread_t{};
    write_held = true;
    dropHold(h);
    writer_tid = who;
    writer = self;
    recount();
    return 0;
}

int SemInternal::demote() {
    pthread_t who = pthread_self();
    Guard g(mtx);
    if (!write_held) return -1;
    if (!same(writer_tid, pthread_t{}) && !same(writer_tid, who)) return -1;
    addHold(claim(who));
    write_held = false;
    writer_tid = pthread_t{};
    writer = nullptr;
    promotable_held = true;  // no reader existed while the write was held
    promotable_tid = who;
    recount();
    pthread_cond_broadcast(&readers_cv);
    return 0;
}

Thread *SemInternal::getWriteLockHolder() {
    return writer;
}

// Under mtx. False when there was nothing to release.
bool SemInternal::releaseLocked(pthread_t who) {
    if (write_held) {
        write_held = false;
        writer_tid = pthread_t{};
        writer = nullptr;
        recount();
        // No thread reads while the write lock is held, so only writers
        // wait on writers_cv, and readers wait for as long as a writer does:
        // the next writer alone is woken, and the others sleep on instead of
        // all waking to find the lock taken again.
        if (writers_waiting > 0) {
            pthread_cond_signal(&writers_cv);
            return true;
        }
    } else {
        pthread_t released = who;
        Holder *own = holderOf(who);
        const bool own_hold = own != nullptr && dropHold(own);
        if (!own_hold && anonymous_readers > 0) {
            anonymous_readers.fetch_sub(1);
            released = pthread_t{};
        } else if (!own_hold) {
            // Released on another thread's behalf: one of its holds.
            Holder *any = nullptr;
            for (Holder *h = holders.load(); any == nullptr && h != nullptr; h = h->next)
                if (dropHold(h)) any = h;
            if (any == nullptr) return false;
            released = any->owner;
        }
        if (promotable_held &&
            (countReaders() == 0 || (same(promotable_tid, released) && !holdsRead(released)))) {
            promotable_held = false;
            promotable_tid = pthread_t{};
        }
        recount();
    }
    // Wake everybody: a promoter waits for one reader, writers for none, and
    // readers for the write lock or the promotable slot to be given back.
    pthread_cond_broadcast(&writers_cv);
    pthread_cond_broadcast(&readers_cv);
    return true;
}

void SemInternal::do_v() {
    releaseLocked(pthread_self());
}

int SemInternal::release(pthread_t who) {
    Guard g(mtx);
    if (!write_held && countReaders() == 0) return -1;
    return releaseLocked(who) ? 0 : -1;
}

int SemInternal::v() {
    if (fastRelease()) return 0;
    Guard g(mtx);
    if (!write_held && countReaders() == 0) return -1;
    do_v();
    return 0;
}

int SemInternal::v(Thread *t) {
    return t == nullptr ? v() : release(t->handle());
}

const char *SemInternal::state() const {
    if (value > 0) return "Unlocked";
    if (reader_count > 0) return "Shared Lock";
    return "Exclusive Lock";
}
