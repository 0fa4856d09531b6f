// The registry base of every machine object: its name, the protocol versions
// its daemons last spoke, its reference count, and the process-wide registry
// of machines by name. A transaction's thread names its peer machine
// (Thread), so encoders and decoders can choose the form the peer
// understands.
//
// A machine is a configuration object: it is current while the reading of
// the configuration in force names it (ZvConfig::isCurrent).
//
// Registry: every machine in machineNamePath, ordered by the full name text,
// each holding one reference of the registry's. Machines are never removed;
// one that a re-read no longer names stops being current.
//   - MachineSync ("MachineSync") guards machineNamePath: taken for read to
//     look up or walk, for write to add.
//   - Lock order: the table in lib/thread/LockOrder.def (docs/locking.md).
// A walk, under MachineSync held for read:
//   BT_Path::Level l;
//   for (void *p = Machine::machineNamePath.locate_first(l); p != nullptr;
//        p = Machine::machineNamePath.locate_next(l)) { Machine *m = (Machine *)p; ... }
#pragma once

#include <string_view>

#include "lib/config/ZvConfig.h"
#include "lib/fwork/NetRecordStream.h"
#include "lib/fwork/TransActionCounter.h"
#include "lib/sdo/RefCount.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/Thread.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/BTree.h"
#include "lib/util/MachineNameHash.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class ZvMachine;
class ZvMachineStanza;

class Machine : public ZvConfig {
public:
    // Unnamed: what a creator makes; the registry names it.
    Machine() : Machine("") {}
    // A machine not heard from yet is taken to speak this system's version.
    explicit Machine(const char *machine_name)
        : protocol_lock(1, 0, Semaphore::SEM_DEFAULT),
          last_known_version(ZV_PROTOCOL_VERSION),
          sender_version(ZV_PROTOCOL_VERSION) {
        ConfigContext::name = machine_name;
    }
    ~Machine() override {}

    const char *name() const { return ConfigContext::name.c_str(); }

    // 0 when both name the same machine: equal texts, or a short name and its
    // domain-qualified form. Agrees with the machine-name hash.
    static int nameCompare(const char *a, const char *b) { return machine_name_compare(a, b); }

    // Each takes and releases the "protocol lock" (read, or write to set).
    int getLastKnownVersion() EXCLUDES(protocol_lock) {
        ZV_LOCK_READ(protocol_lock, PROTOCOL_LOCK);
        int v = last_known_version;
        ZV_LOCK_RELEASE(protocol_lock, PROTOCOL_LOCK);
        return v;
    }
    void setLastKnownVersion(int version) EXCLUDES(protocol_lock) {
        ZV_LOCK_WRITE(protocol_lock, PROTOCOL_LOCK);
        last_known_version = version;
        ZV_LOCK_RELEASE(protocol_lock, PROTOCOL_LOCK);
    }
    int getSenderVersion() EXCLUDES(protocol_lock) {
        ZV_LOCK_READ(protocol_lock, PROTOCOL_LOCK);
        int v = sender_version;
        ZV_LOCK_RELEASE(protocol_lock, PROTOCOL_LOCK);
        return v;
    }
    void setSenderVersion(int version) EXCLUDES(protocol_lock) {
        ZV_LOCK_WRITE(protocol_lock, PROTOCOL_LOCK);
        sender_version = version;
        ZV_LOCK_RELEASE(protocol_lock, PROTOCOL_LOCK);
    }

    // The counts of connections and transactions with this machine; each
    // count is atomic.
    TransActionCounter *getCounter() { return &counter; }

    // The last known version of the calling thread's peer machine; -1 when
    // the thread has no Thread object or runs no transaction with a machine.
    static int peerVersion() {
        Thread *t = Thread::getThread();
        Machine *m = t != nullptr ? t->getRemoteMachine() : nullptr;
        return m != nullptr ? m->getLastKnownVersion() : -1;
    }

    // "+REF(MACHINE)" / "-REF(MACHINE)" with the name, under DBG_ALWAYS when
    // both DBG_REFCOUNT and DBG_MACHINE are on; the last rel_ref deletes.
    int get_ref(const char *label) override {
        return REF_TRACE.up(name(), label, [this] { return ref_count_change(ref_count, 1); });
    }
    int rel_ref(const char *label) override {
        return REF_TRACE.down(name(), label, [this] {
            int n = ref_count_change(ref_count, -1);
            if (n == 0) delete this;
            return n;
        });
    }

    // ---- The registry (library) ----
    // The creator of every machine the library makes; a program installs its
    // own to have its subclass made. Null makes a plain ZvMachine.
    static Machine *(*_allocFcn)();
    static Machine *createNew();

    static Semaphore MachineSync;
    static BT_Path machineNamePath GUARDED_BY(MachineSync);

    // The machine of that name (or its short or qualified form), or null.
    // With ref non-zero the caller gets a reference of its own. Takes and
    // releases MachineSync (read).
    static Machine *find_machine(const char *machine_name, int ref = 1) EXCLUDES(MachineSync);
    // The same, given the name's hash as prefetch_name returned it for this
    // very text, which the look-up then does not compute again.
    static Machine *find_machine(const char *machine_name, size_t hash, int ref)
        EXCLUDES(MachineSync);
    // Whether a look-up writes any line: MachineSync's trace or history
    // (DBG_LOCKING, DBG_LOCKLOG) or the reference lines. A reader of many
    // names asks once, and when told no looks them up with find_quietly.
    static bool lookupTraced();
    // find_machine's answer (hashed form, ref 1), without a line: a name the
    // hash index shows is found without MachineSync, as the index's slots are
    // only ever filled and its machines never freed nor renamed; any other
    // takes MachineSync (read).
    static Machine *find_quietly(const char *machine_name, size_t hash) EXCLUDES(MachineSync);
    // A hint that a look-up of this exact name follows: the hash index's
    // slot is read and the first line of the machine it names starts coming
    // into the cache. Takes no lock and no reference: it reads only what the
    // index writes atomically and never frees, and a stale view costs only
    // a useless fetch. Gives the name's hash (0 for null), for find_machine.
    static size_t prefetch_name(const char *machine_name);
    // The same for a name whose hash prefetch_slot gave.
    static size_t prefetch_name(const char *machine_name, size_t hash);
    // The step before prefetch_name, an item earlier: the index's slot for
    // this exact name starts coming into the cache; nothing is read from it.
    // Takes no lock and no reference, as prefetch_name. Gives the name's
    // hash.
    static size_t prefetch_slot(std::string_view machine_name);
    // The machine a host name denotes, referenced; null for a host the
    // configuration does not name (no machine is made for it). Takes and
    // releases MachineSync (read).
    static Machine *get_machine(const char *host) EXCLUDES(MachineSync);
    // The machine of that name, made with createNew and entered when the
    // registry has none; referenced for the caller either way. Null for an
    // empty name. Takes and releases MachineSync (write).
    static Machine *add_machine(const char *machine_name) EXCLUDES(MachineSync);

    // The configuration's machine observer (ZvConfig::set_machine_observer):
    // enters or updates a machine for every stanza, gives it the generation
    // and the stanza's values (configure, under the machine's own handling).
    static void configure_machines(SimpleVector<ZvMachineStanza *> &stanzas, int generation);

    // Takes over a stanza's values; called with no registry lock held.
    virtual void configure(ZvMachineStanza &) {}

    // The machine as a ZvMachine, null when it is of another class: what a
    // dynamic_cast answers, without its walk of the class tree on every
    // look-up of a received set's items.
    virtual ZvMachine *asZvMachine() { return nullptr; }

private:
    static constexpr const char *PROTOCOL_LOCK = "protocol lock";
    static constexpr RefTrace REF_TRACE{"MACHINE", RefTrace::MACHINE};

    // The machine the name denotes.
    static Machine *lookup(const char *machine_name) REQUIRES_SHARED(MachineSync);
    // The same with the exact name's hash known.
    static Machine *lookup(const char *machine_name, size_t hash) REQUIRES_SHARED(MachineSync);

    TransActionCounter counter;

    // State below is guarded by protocol_lock.
    Semaphore protocol_lock;
    int last_known_version GUARDED_BY(protocol_lock);
    int sender_version GUARDED_BY(protocol_lock);
};
