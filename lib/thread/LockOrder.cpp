// The table of lock orders and its run-time check.
#include "lib/thread/LockOrder.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"

const LockOrderEntry lock_order_table[] = {
#define ZV_LOCK_ORDER(rank, name, kind, note) {rank, name, kind, note},
#include "lib/thread/LockOrder.def"
#undef ZV_LOCK_ORDER
};
const int lock_order_size = sizeof lock_order_table / sizeof lock_order_table[0];

// Every lock taken looks its name up, often twice: by hash, not by walking
// the table. Built once, then only read, and never destroyed: detached
// threads may still take locks while the process runs its exit handlers.
const LockOrderEntry *lock_order_find(const char *name) {
    using ByName = std::unordered_map<std::string_view, const LockOrderEntry *>;
    static const ByName *const by_name = [] {
        auto *rows = new ByName;
        for (const LockOrderEntry &e : lock_order_table) rows->emplace(e.name, &e);
        return rows;
    }();
    auto it = by_name->find(name);
    return it != by_name->end() ? it->second : nullptr;
}

#ifdef ZV_LOCK_ORDER_CHECK

namespace {

struct Held {
    const void *lock;
    const LockOrderEntry *entry;
    bool write;
    char name[ZvLockName::SIZE];
};

// Per thread: the listed locks it holds, in the order taken.
thread_local std::vector<Held> held;

bool against(const LockOrderEntry &holding, const LockOrderEntry &wanted) {
    if (holding.rank != wanted.rank) return holding.rank > wanted.rank;
    return &holding != &wanted || (wanted.kind & LOCK_ORDER_SINGLE) != 0;
}

}  // namespace

void lock_order_request(const void *lock, const ZvLockName &name) {
    const LockOrderEntry *wanted = lock_order_find(name.pattern());
    if (wanted == nullptr) return;
    for (const Held &h : held)
        if (h.lock == lock || (h.write && (h.entry->kind & LOCK_ORDER_ALONE) != 0)) return;
    for (const Held &h : held) {
        if (!against(*h.entry, *wanted)) continue;
        char text[ZvLockName::SIZE];
        name.copyTo(text);
        std::string set;
        for (const Held &all : held) {
            if (!set.empty()) set += ", ";
            set += all.name;
        }
        ZVEXCEPT("Lock order: %s (rank %d) requested while holding %s (rank %d); held: %s", text,
                 wanted->rank, h.name, h.entry->rank, set.c_str());
    }
}

void lock_order_granted(const void *lock, const ZvLockName &name, bool write) {
    const LockOrderEntry *entry = lock_order_find(name.pattern());
    if (entry == nullptr) return;
    held.push_back(Held{lock, entry, write, {}});
    name.copyTo(held.back().name);
}

void lock_order_released(const void *lock) {
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (it->lock == lock) {
            held.erase(std::next(it).base());
            return;
        }
    }
}

#endif
