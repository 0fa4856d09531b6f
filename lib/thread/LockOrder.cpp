// The table of lock orders and its run-time check.
#include "lib/thread/LockOrder.h"

#include <link.h>

#include <cstdint>
#include <cstring>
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

// By hash, not by walking the table: a name that lock_order_row does not
// keep is looked up on every request. Built once, then only read, and never
// destroyed: detached threads may still take locks while the process runs
// its exit handlers.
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

namespace {

// The loaded segments that are not writable: a text there, such as a string
// literal, keeps its address and its content for the life of the process.
// Built once, never destroyed (as the table above).
class ReadOnlyData {
public:
    ReadOnlyData() { dl_iterate_phdr(add, this); }
    bool holds(const void *p) const {
        const auto at = reinterpret_cast<uintptr_t>(p);
        for (const Span &s : spans)
            if (at >= s.from && at < s.to) return true;
        return false;
    }

private:
    struct Span {
        uintptr_t from, to;
    };
    static int add(dl_phdr_info *info, size_t, void *self) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr) &ph = info->dlpi_phdr[i];
            if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
            const uintptr_t from = info->dlpi_addr + ph.p_vaddr;
            static_cast<ReadOnlyData *>(self)->spans.push_back({from, from + ph.p_memsz});
        }
        return 0;
    }
    std::vector<Span> spans;
};

bool readOnly(const char *name) {
    static const ReadOnlyData *const data = new ReadOnlyData;
    return data->holds(name);
}

// Per thread, the rows of the read-only names seen last, one slot per
// address hash; a name taken from a buffer is never kept.
struct Kept {
    const char *name;
    const LockOrderEntry *row;
};
constexpr int KEPT_BITS = 7;
thread_local Kept kept[1 << KEPT_BITS];

Kept &keptSlot(const char *name) {
    const auto at = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name));
    return kept[(at * 0x9E3779B97F4A7C15ULL) >> (64 - KEPT_BITS)];
}

}  // namespace

const LockOrderEntry *lock_order_row(const char *name) {
    Kept &k = keptSlot(name);
    if (k.name == name) return k.row;
    const LockOrderEntry *row = lock_order_find(name);
    if (readOnly(name)) k = Kept{name, row};
    return row;
}

#ifdef ZV_LOCK_ORDER_CHECK

namespace {

// A listed lock the thread holds. Its name is kept as the row's pattern,
// which has the text of the name's own, and a copy of the argument: the
// name is composed again only for the fatal text. An argument too long to
// copy whole is not kept; the name is, as composed at the grant.
struct Held {
    enum class Form { Fixed, Text, NullText, Pointer, Whole };

    Held(const void *l, const LockOrderEntry *e, bool w, const ZvLockName &n)
        : lock(l), entry(e), write(w), pointer_arg(n.pointerArgument()) {
        if (!n.composed()) {
            form = Form::Fixed;
        } else if (n.pointerForm()) {
            form = Form::Pointer;
        } else if (n.textArgument() == nullptr) {
            form = Form::NullText;
        } else {
            const size_t len = strnlen(n.textArgument(), sizeof arg);
            if (len < sizeof arg) {
                form = Form::Text;
                std::memcpy(arg, n.textArgument(), len + 1);
            } else {
                form = Form::Whole;
                n.copyTo(arg);
            }
        }
    }
    void nameTo(char (&out)[ZvLockName::SIZE]) const {
        switch (form) {
            case Form::Fixed:
                return ZvLockName(entry->name).copyTo(out);
            case Form::Text:
                return ZvLockName(entry->name, arg).copyTo(out);
            case Form::NullText:
                return ZvLockName(entry->name, static_cast<const char *>(nullptr)).copyTo(out);
            case Form::Pointer:
                return ZvLockName(entry->name, pointer_arg).copyTo(out);
            case Form::Whole:
                return ZvLockName(arg).copyTo(out);
        }
    }

    const void *lock;
    const LockOrderEntry *entry;
    bool write;
    Form form;
    const void *pointer_arg;
    char arg[ZvLockName::SIZE];
};

// Per thread: the listed locks it holds, in the order taken.
thread_local std::vector<Held> held;

bool against(const LockOrderEntry &holding, const LockOrderEntry &wanted) {
    if (holding.rank != wanted.rank) return holding.rank > wanted.rank;
    return &holding != &wanted || (wanted.kind & LOCK_ORDER_SINGLE) != 0;
}

}  // namespace

const LockOrderEntry *lock_order_request(const void *lock, const ZvLockName &name) {
    const LockOrderEntry *wanted = lock_order_row(name.pattern());
    if (wanted == nullptr) return nullptr;
    for (const Held &h : held)
        if (h.lock == lock) return wanted;
    for (const Held &h : held) {
        if (!against(*h.entry, *wanted)) continue;
        char text[ZvLockName::SIZE];
        name.copyTo(text);
        char holding[ZvLockName::SIZE];
        h.nameTo(holding);
        std::string set;
        for (const Held &all : held) {
            if (!set.empty()) set += ", ";
            char each[ZvLockName::SIZE];
            all.nameTo(each);
            set += each;
        }
        ZVEXCEPT("Lock order: %s (rank %d) requested while holding %s (rank %d); held: %s", text,
                 wanted->rank, holding, h.entry->rank, set.c_str());
    }
    return wanted;
}

void lock_order_granted(const void *lock, const LockOrderEntry *row, const ZvLockName &name,
                        bool write) {
    if (row == nullptr) return;
    held.emplace_back(lock, row, write, name);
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
