// The library's machine registry: machines by name in one B-tree, ordered by
// the full name text, under "MachineSync". A short name finds its qualified
// form and the other way round, as Machine::nameCompare has it.
#include "lib/config/Machine.h"

#include <cstring>
#include <string>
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
    thread_local BT_Path::Level l;
    if (void *m = locate(l, machine_name, compare_name)) return static_cast<Machine *>(m);
    const char *dot = strchr(machine_name, '.');
    if (dot == nullptr) return static_cast<Machine *>(locate(l, machine_name, compare_qualified));
    // Only a short name matches a qualified one; "a.b" never finds "a.c".
    string short_name(machine_name, static_cast<int>(dot - machine_name));
    void *m = locate(l, short_name.c_str(), compare_name);
    return static_cast<Machine *>(m);
}

Machine *Machine::find_machine(const char *machine_name, int ref) {
    ZV_LOCK_READ(MachineSync, "MachineSync");
    Machine *m = lookup(machine_name);
    if (m != nullptr && ref) m->get_ref(__PRETTY_FUNCTION__);
    ZV_LOCK_RELEASE(MachineSync, "MachineSync");
    return m;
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
