// The library's machine registry: machines by name in one B-tree, ordered by
// the full name text, under "MachineSync". A short name finds its qualified
// form and the other way round, as Machine::nameCompare has it. Exact names,
// which nearly every look-up gives, are found through a hash index beside
// the tree.
#include "lib/config/Machine.h"

#include <atomic>
#include <cstring>
#include <functional>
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
class NameIndex {
public:
    Machine *find(std::string_view name) const {
        size_t h = hash(name);
        for (size_t i = h & mask(); slots[i].machine != nullptr; i = (i + 1) & mask()) {
            const Slot &s = slots[i];
            if (s.hash == h && name == s.machine->name()) return s.machine;
        }
        return nullptr;
    }

    void add(Machine *m) {
        if (2 * (count + 1) > slots.size()) grow();
        place(Slot{hash(m->name()), m});
        count++;
    }

    // Needs no lock: the slot array and its mask are read as published, a
    // pair torn by a grow only aiming the fetch at a wrong line.
    void prefetch(std::string_view name) const {
        const Slot *s = published.load(std::memory_order_relaxed);
        size_t m = publishedMask.load(std::memory_order_relaxed);
        __builtin_prefetch(s + (hash(name) & m));
    }

private:
    struct Slot {
        size_t hash = 0;
        Machine *machine = nullptr;
    };

    static size_t hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
    size_t mask() const { return slots.size() - 1; }

    void place(Slot s) {
        size_t i = s.hash & mask();
        while (slots[i].machine != nullptr) i = (i + 1) & mask();
        slots[i] = s;
    }

    void grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        for (const Slot &s : old)
            if (s.machine != nullptr) place(s);
        publish();
    }

    void publish() {
        published.store(slots.data(), std::memory_order_relaxed);
        publishedMask.store(mask(), std::memory_order_relaxed);
    }

    std::vector<Slot> slots = std::vector<Slot>(64);
    size_t count = 0;
    // The slot array and its mask for prefetch, which holds no lock.
    std::atomic<const Slot *> published{slots.data()};
    std::atomic<size_t> publishedMask{slots.size() - 1};
};

NameIndex *const machine_by_name PT_GUARDED_BY(Machine::MachineSync) = new NameIndex;

Machine *exactly(std::string_view name) REQUIRES_SHARED(Machine::MachineSync) {
    return machine_by_name->find(name);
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
    if (machine_name == nullptr || *machine_name == '\0') return nullptr;
    // Kept per thread: a look-up's path would otherwise be a heap block each.
    if (Machine *m = exactly(machine_name)) return m;
    const char *dot = strchr(machine_name, '.');
    if (dot == nullptr) {
        thread_local BT_Path::Level l;
        return static_cast<Machine *>(locate(l, machine_name, compare_qualified));
    }
    // Only a short name matches a qualified one; "a.b" never finds "a.c".
    return exactly(std::string_view(machine_name, static_cast<size_t>(dot - machine_name)));
}

Machine *Machine::find_machine(const char *machine_name, int ref) {
    ZV_LOCK_READ(MachineSync, "MachineSync");
    Machine *m = lookup(machine_name);
    if (m != nullptr && ref) m->get_ref(__PRETTY_FUNCTION__);
    ZV_LOCK_RELEASE(MachineSync, "MachineSync");
    return m;
}

// The index's pointer never changes and prefetch reads no guarded member.
void Machine::prefetch_name(const char *machine_name) NO_THREAD_SAFETY_ANALYSIS {
    if (machine_name != nullptr) machine_by_name->prefetch(machine_name);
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
