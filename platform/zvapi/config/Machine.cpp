// The library's machine registry: machines by name in one B-tree, ordered by
// the full name text, under "MachineSync". A short name finds its qualified
// form and the other way round, as Machine::nameCompare has it. Exact names,
// which nearly every look-up gives, are found through a hash index beside
// the tree.
#include "lib/config/Machine.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/config/MachineAddresses.h"
#include "lib/config/ZvMachine.h"
#include "lib/config/ZvMachineStanza.h"
#include "lib/util/CString.h"

namespace {

// Object in the tree first, the searched name second.
int compare_name(void *machine, void *name) {
    return strcmpx(static_cast<Machine *>(machine)->name(), static_cast<const char *>(name));
}

// 0 for a machine whose name is the searched short name followed by a "."
// and a domain; elsewhere the order of the full texts against the short name
// with a "." after it, which keeps those machines together.
int compare_qualified(void *machine, void *short_name) {
    const char *m = static_cast<Machine *>(machine)->name();
    const char *s = static_cast<const char *>(short_name);
    size_t n = strlen(s);
    int rc = strncmp(m, s, n);
    if (rc != 0) return rc;
    return static_cast<unsigned char>(m[n]) - static_cast<unsigned char>('.');
}

// Lives as long as the process, with its machines: nothing tears the
// registry down under threads that may still use it at exit.
BTree *const machine_name_tree = new BTree(64, compare_name);

// Every machine of the tree under its exact name, entered with it and never
// left (the registry keeps its machines for the life of the process). Open
// addressing over (hash, machine) pairs: a look-up reads one slot line and
// the machine it finds, which its caller reads next anyway.
//
// A hint reads the slots without the lock, so the slots are written as
// atomics and a grown-out table is kept, not freed: a reader may still be
// walking it.
class NameIndex {
public:
    Machine *find(std::string_view name) const { return find(name, hash(name)); }
    // h: the name's hash.
    Machine *find(std::string_view name, size_t h) const {
        const Table &t = *current;
        for (size_t i = h & t.mask; t.slots[i].machine != nullptr; i = (i + 1) & t.mask) {
            const Slot &s = t.slots[i];
            if (s.hash == h && name == s.machine->name()) return s.machine;
        }
        return nullptr;
    }

    void add(Machine *m) {
        if (2 * (count + 1) > current->mask + 1) grow();
        place(*current, hash(m->name()), m);
        count++;
    }

    // Needs no lock: it walks the table last published, whose slots are
    // only ever filled, and fetches the line of the machine whose hash
    // matches. Another name of that hash only aims the fetch at a wrong
    // machine; no name is compared, so no machine is read.
    // Gives the name's hash.
    size_t prefetch(std::string_view name) const { return prefetch(name, hash(name)); }
    // h: the name's hash.
    size_t prefetch(std::string_view, size_t h) const {
        const Table *t = published.load(std::memory_order_acquire);
        for (size_t i = h & t->mask;; i = (i + 1) & t->mask) {
            Slot &s = t->slots[i];
            Machine *m = std::atomic_ref<Machine *>(s.machine).load(std::memory_order_acquire);
            if (m == nullptr) return h;
            if (std::atomic_ref<size_t>(s.hash).load(std::memory_order_relaxed) == h) {
                // Its first 64 bytes (the reference count and the name),
                // wherever the allocator aligned it.
                __builtin_prefetch(m);
                __builtin_prefetch(reinterpret_cast<const char *>(m) + 63);
                return h;
            }
        }
    }

    // Needs no lock, as prefetch; a machine entered since the table was
    // published may be missed (null), never a wrong one found.
    Machine *findPublished(std::string_view name, size_t h) const {
        const Table *t = published.load(std::memory_order_acquire);
        for (size_t i = h & t->mask;; i = (i + 1) & t->mask) {
            Slot &s = t->slots[i];
            Machine *m = std::atomic_ref<Machine *>(s.machine).load(std::memory_order_acquire);
            if (m == nullptr) return nullptr;
            if (std::atomic_ref<size_t>(s.hash).load(std::memory_order_relaxed) == h &&
                name == m->name())
                return m;
        }
    }

    // Needs no lock, as prefetch: only the published table's fixed size and
    // slot array are read, and the slot's line is fetched, not read. Gives
    // the name's hash.
    size_t prefetchSlot(std::string_view name) const {
        const Table *t = published.load(std::memory_order_acquire);
        const size_t h = hash(name);
        __builtin_prefetch(&t->slots[h & t->mask]);
        return h;
    }

    static size_t hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

private:
    struct Slot {
        size_t hash = 0;
        Machine *machine = nullptr;
    };
    struct Table {
        explicit Table(size_t size) : mask(size - 1), slots(new Slot[size]) {}
        const size_t mask;
        const std::unique_ptr<Slot[]> slots;
    };

    // The hash before the machine, so that a hint that sees the machine
    // sees its hash.
    static void place(Table &t, size_t h, Machine *m) {
        size_t i = h & t.mask;
        while (t.slots[i].machine != nullptr) i = (i + 1) & t.mask;
        std::atomic_ref<size_t>(t.slots[i].hash).store(h, std::memory_order_relaxed);
        std::atomic_ref<Machine *>(t.slots[i].machine).store(m, std::memory_order_release);
    }

    void grow() {
        const Table &old = *current;
        tables.push_back(std::make_unique<Table>(2 * (old.mask + 1)));
        Table &grown = *tables.back();
        for (size_t i = 0; i <= old.mask; i++)
            if (old.slots[i].machine != nullptr)
                place(grown, old.slots[i].hash, old.slots[i].machine);
        current = &grown;
        published.store(current, std::memory_order_release);
    }

    // Every table made, the current one last; the older ones are kept for
    // the hints that may still walk them (each half the size of the next,
    // together fewer slots than the current one).
    std::vector<std::unique_ptr<Table>> tables = [] {
        std::vector<std::unique_ptr<Table>> v;
        v.push_back(std::make_unique<Table>(64));
        return v;
    }();
    Table *current = tables.back().get();
    size_t count = 0;
    // The current table for prefetch, which holds no lock.
    std::atomic<const Table *> published{current};
};

NameIndex *const machine_by_name PT_GUARDED_BY(Machine::MachineSync) = new NameIndex;

Machine *exactly(std::string_view name) REQUIRES_SHARED(Machine::MachineSync) {
    return machine_by_name->find(name);
}
Machine *exactly(std::string_view name, size_t hash) REQUIRES_SHARED(Machine::MachineSync) {
    return machine_by_name->find(name, hash);
}

void *locate(BT_Path::Level &l, const char *name, BT_compare cmp)
    REQUIRES_SHARED(Machine::MachineSync) {
    return Machine::machineNamePath.locate_value(l, const_cast<char *>(name), cmp);
}

// The registry learns of every configuration reading.
struct ObserverInstaller {
    ObserverInstaller() { ZvConfig::set_machine_observer(&Machine::configure_machines); }
} observer_installer;

}  // namespace

Machine *(*Machine::_allocFcn)() = nullptr;
Semaphore Machine::MachineSync(1, 0, Semaphore::SEM_DEFAULT);
BT_Path Machine::machineNamePath(machine_name_tree);

Machine *Machine::createNew() {
    return _allocFcn != nullptr ? _allocFcn() : new ZvMachine;
}

Machine *Machine::lookup(const char *machine_name) {
    return machine_name != nullptr ? lookup(machine_name, NameIndex::hash(machine_name)) : nullptr;
}

Machine *Machine::lookup(const char *machine_name, size_t hash) {
    if (machine_name == nullptr || *machine_name == '\0') return nullptr;
    if (Machine *m = exactly(machine_name, hash)) return m;
    // Kept per thread: a look-up's path would otherwise be a heap block each.
    const char *dot = strchr(machine_name, '.');
    if (dot == nullptr) {
        thread_local BT_Path::Level l;
        return static_cast<Machine *>(locate(l, machine_name, compare_qualified));
    }
    // Only a short name matches a qualified one; "a.b" never finds "a.c".
    return exactly(std::string_view(machine_name, static_cast<size_t>(dot - machine_name)));
}

// Its own body, not the hashed form's: its trace and reference lines name
// this function, as they did before that form.
Machine *Machine::find_machine(const char *machine_name, int ref) {
    ZV_LOCK_READ(MachineSync, "MachineSync");
    Machine *m = lookup(machine_name);
    if (m != nullptr && ref) m->get_ref(__PRETTY_FUNCTION__);
    ZV_LOCK_RELEASE(MachineSync, "MachineSync");
    return m;
}

Machine *Machine::find_machine(const char *machine_name, size_t hash, int ref) {
    ZV_LOCK_READ(MachineSync, "MachineSync");
    Machine *m = lookup(machine_name, hash);
    if (m != nullptr && ref) m->get_ref(__PRETTY_FUNCTION__);
    ZV_LOCK_RELEASE(MachineSync, "MachineSync");
    return m;
}

bool Machine::lookupTraced() {
    return dprintf_flag_is_set(DBG_LOCKING | DBG_LOCKLOG) || REF_TRACE.enabled();
}

// The index's pointer never changes and findPublished reads no guarded
// member.
Machine *Machine::find_quietly(const char *machine_name, size_t hash) NO_THREAD_SAFETY_ANALYSIS {
    if (machine_name == nullptr) return nullptr;
    if (Machine *m = machine_by_name->findPublished(machine_name, hash)) {
        ref_count_change(m->ref_count, 1);
        return m;
    }
    return find_machine(machine_name, hash, 1);
}

// The index's pointer never changes and prefetch reads no guarded member.
size_t Machine::prefetch_name(const char *machine_name) NO_THREAD_SAFETY_ANALYSIS {
    return machine_name != nullptr ? machine_by_name->prefetch(machine_name) : 0;
}

size_t Machine::prefetch_name(const char *machine_name, size_t hash) NO_THREAD_SAFETY_ANALYSIS {
    return machine_name != nullptr ? machine_by_name->prefetch(machine_name, hash) : 0;
}

size_t Machine::prefetch_slot(std::string_view machine_name) NO_THREAD_SAFETY_ANALYSIS {
    return machine_by_name->prefetchSlot(machine_name);
}

Machine *Machine::get_machine(const char *host) {
    return find_machine(host, 1);
}

Machine *Machine::add_machine(const char *machine_name) {
    if (machine_name == nullptr || *machine_name == '\0') return nullptr;
    ZV_LOCK_WRITE(MachineSync, "MachineSync");
    Machine *m = lookup(machine_name);
    if (m == nullptr) {
        m = createNew();
        m->ConfigContext::name = machine_name;
        BT_Path::Level l;
        locate(l, machine_name, compare_name);
        machineNamePath.insert_element(l, m);
        machine_by_name->add(m);
        m->get_ref(__PRETTY_FUNCTION__);  // the registry's
    }
    m->get_ref(__PRETTY_FUNCTION__);
    ZV_LOCK_RELEASE(MachineSync, "MachineSync");
    return m;
}

void Machine::configure_machines(SimpleVector<ZvMachineStanza *> &stanzas, int generation) {
    std::vector<std::string> names;
    for (int i = 0; i < stanzas.size(); i++) names.push_back(stanzas[i]->getMyName().c_str());
    MachineAddresses::resolve(names);
    for (int i = 0; i < stanzas.size(); i++) {
        Machine *m = add_machine(stanzas[i]->getMyName().c_str());
        if (m == nullptr) continue;
        m->setConfigCount(generation);
        m->configure(*stanzas[i]);
        m->rel_ref(__PRETTY_FUNCTION__);
    }
}
