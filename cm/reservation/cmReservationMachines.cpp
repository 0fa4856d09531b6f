// The machines and floating resources a reservation holds.
#include <algorithm>
#include <utility>
#include <vector>

#include "cm/machine/cmMachine.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {

// The first three are handed to rel_ref to say which method gives a reference back; the last two
// also appear in trace lines.
const char *const ADD_MACHINE = "void cmReservation::addMachine(cmMachine*)";
const char *const REMOVE_MACHINE = "void cmReservation::removeMachine(cmMachine*)";
const char *const REMOVE_ALL = "void cmReservation::removeAzaZedovovs()";
const char *const FLEXIBLE_FR =
    "void cmReservation::setFlexibleReservationFloatingResource(cmStep*)";

// Gives the first match from the front, or -1 for an unlisted name or an empty list, so callers
// test for a result below zero.
int namePosition(Vector<string> &names, const char *name) {
    for (int i = 0; i < names.size(); i++)
        if (strcmpx(names[i].c_str(), name) == 0) return i;
    return -1;
}

}  // namespace

// Orders machines by index number, then name, then address, and gives 0 only for the very same
// object. Numbers 3 and 7 sort in that order; two machines both numbered -1 are told apart by
// name, and by address if the names match too. Number and name must not change while a machine
// sits in a tree sorted this way, or a search would take the wrong branch.
int machine_index_compare(void *in_tree, void *other) {
    cmMachine *a = static_cast<cmMachine *>(in_tree);
    cmMachine *b = static_cast<cmMachine *>(other);
    if (a == b) return 0;
    if (a->index_number != b->index_number) return a->index_number < b->index_number ? -1 : 1;
    int c = strcmpx(a->name(), b->name());
    if (c != 0) return c;
    return a < b ? -1 : 1;
}

cmReservation::~cmReservation() {
    // Asks for the first entry again after each removal, so the loop does not depend on a position
    // the removal may have upset; an empty tree gives null at once. No lock is taken, so no other
    // thread may still be using the reservation.
    for (cmMachine *m = resnodespath.first(); m != nullptr; m = resnodespath.first()) {
        resnodespath.do_dequeue(m);
    }
    for (BTreeManager<cmStep, cmStep> *q : {&reswaitpath, &resrunningstepspath})
        for (cmStep *s = q->first(); s != nullptr; s = q->first()) q->do_dequeue_entry(s);
}

// Keeps three records of a machine in step under the write lock: its name in the reserved list,
// the object in resnodespath and its bit in reservation_bitmap. List and tree are tested
// separately, so a machine may be new to one and known to the other, and a repeated call adds no
// second entry.
void cmReservation::addMachine(cmMachine *machine) {
    if (machine == nullptr) {
        dprintfx(DBG_RESERVATION,
                 "RES: cmReservation::addMachine: reservation %s: cm_machine==NULL\n",
                 getReservationID());
        return;
    }
    ZV_RES_LOCK_WRITE(reservation_lock, getReservationID());
    Vector<string> &names = getReservationMachines();
    // A machine named at set-up is listed before it first reports.
    if (namePosition(names, machine->name()) < 0) {
        names.insert(string(machine->name()));
        dprintfx(DBG_RESERVATION,
                 "RES: cmReservation::addMachine: %s has been added to reserved_nodes of "
                 "reservation %s.\n",
                 machine->name(), getReservationID());
    }
    cmMachine *held = resnodespath.find(machine);
    if (held != nullptr) {
        dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                 "RES: cmReservation::addMachine: %s (index %d)  was already enqueued to "
                 "resnodespath of reservation %s.\n",
                 machine->name(), machine->index_number, getReservationID());
        // The machine is already in the tree, so all that is left is to give back the reference
        // that came with the find.
        held->rel_ref(ADD_MACHINE);
    } else {
        int ok = resnodespath.enqueue(machine, nullptr);
        const int n = machine->index_number;
        // A bit is set only for a machine that really entered the tree and has a number of 0 or
        // more. Bit n needs n + 1 bits: with a bitmap of 4 and machine number 5, it grows to 6
        // before bit 5 is set.
        if (ok && n >= 0) {
            if (n >= reservation_bitmap.size()) reservation_bitmap.resize(n + 1);
            reservation_bitmap.set(n);
        }
        dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                 "RES: cmReservation::addMachine: %s (index %d)  has been enqueued to "
                 "resnodespath of reservation %s(%s).\n",
                 machine->name(), n, getReservationID(), ok ? "OK" : "FAILED");
    }
    // Called with the write lock still held, and also when the machine was already known.
    overlapChanged();
    ZV_RES_LOCK_RELEASE(reservation_lock, getReservationID());
}

// Undoes addMachine in all three records. The machine must not be null, as its name is read
// without a test.
void cmReservation::removeMachine(cmMachine *machine) {
    ZV_RES_LOCK_WRITE(reservation_lock, getReservationID());
    Vector<string> &names = getReservationMachines();
    const int at = namePosition(names, machine->name());
    // The name list decides: if the name is not listed, the tree and the bitmap are left as they
    // are. The lock is not tied to a scope, so this early return has to release it itself.
    if (at < 0) {
        dprintfx(DBG_RESERVATION,
                 "RES: cmReservation::removeMachine: %s is not found in reserved_nodes of "
                 "reservation %s.\n",
                 machine->name(), getReservationID());
        ZV_RES_LOCK_RELEASE(reservation_lock, getReservationID());
        return;
    }
    names.remove(at);
    dprintfx(DBG_RESERVATION,
             "RES: cmReservation::removeMachine: %s has been removed from reserved_nodes of "
             "reservation %s.\n",
             machine->name(), getReservationID());
    cmMachine *held = resnodespath.find(machine);
    if (held != nullptr) {
        const int n = machine->index_number;
        // A number outside the bitmap has no bit to clear. The bitmap keeps its size, so the bits
        // of the other machines stay where they are.
        if (n >= 0 && n < reservation_bitmap.size()) reservation_bitmap.clear(n);
        int ok = resnodespath.dequeue(held);
        dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                 "RES: cmReservation::removeMachine: %s (index %d)  has been dequeued from "
                 "resnodespath of reservation %s(%s).\n",
                 machine->name(), n, getReservationID(), ok ? "OK" : "FAILED");
        // Given back last, because the trace above still reads the machine after it has left the
        // tree.
        held->rel_ref(REMOVE_MACHINE);
    }
    overlapChanged();
    ZV_RES_LOCK_RELEASE(reservation_lock, getReservationID());
}

// Empties the reservation in two passes: first by listed name through removeMachine, then by
// taking whatever is still in the tree. removeMachine takes the write lock itself, so the first
// pass must not hold it around the call.
void cmReservation::removeAzaZedovovs() {
    Vector<string> &names = getReservationMachines();
    // Runs from the end because removeMachine shortens this same list. With three different names,
    // removing number 2 leaves 0 and 1 in place for the next rounds.
    for (int i = names.size() - 1; i >= 0; i--) {
        const string name = names[i];
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name.c_str(), 1));
        // A name that finds no machine is passed over; if the tree still holds its machine, the
        // second pass takes it out.
        if (m == nullptr) continue;
        removeMachine(m);
        // Gives back the lookup's reference, once removeMachine has finished with the machine.
        m->rel_ref(REMOVE_ALL);
    }
    // A machine held under a name the directory no longer resolves.
    ZV_RES_LOCK_WRITE(reservation_lock, getReservationID());
    for (cmMachine *m = resnodespath.first(); m != nullptr; m = resnodespath.first()) {
        const int n = m->index_number;
        if (n >= 0 && n < reservation_bitmap.size()) reservation_bitmap.clear(n);
        // Traced before the dequeue, so nothing here reads the machine after the tree has let go
        // of it. No find was made in this pass, so there is no reference to give back.
        dprintfx(DBG_RESERVATION | DBG_QUEUECOUNT,
                 "RES: %s: %s (index %d) has been dequeued from resnodespath of reservation "
                 "%s.\n",
                 REMOVE_ALL, m->name(), n, getReservationID());
        resnodespath.dequeue(m);
        overlapChanged();
    }
    ZV_RES_LOCK_RELEASE(reservation_lock, getReservationID());
}

// Moves floating resources from the cluster to the reservation, taking what is available when the
// step asks for more. Requests are first summed by name, then each sum is met once.
void cmReservation::setFlexibleReservationFloatingResource(cmStep *step) {
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Enter \n", FLEXIBLE_FR);
    ZvCluster *cluster = ZvConfig::this_cluster;
    // A name asked for by the step and by its task is asked for once, in the
    // sum.
    std::vector<std::pair<string, uint64_t>> asked;
    for (const auto &request : step->scheduledFloatingRequests()) {
        auto same = [&request](const std::pair<string, uint64_t> &a) {
            return strcmpx(a.first.c_str(), request.first.c_str()) == 0;
        };
        auto at = std::find_if(asked.begin(), asked.end(), same);
        if (at == asked.end())
            asked.push_back(request);
        else
            at->second += request.second;
    }
    for (const auto &[name, required] : asked) {
        dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: resource name=%s\n", FLEXIBLE_FR,
                 name.c_str());
        // Without a cluster, or with a name the cluster does not know, the reservation still gets
        // an entry for the resource, with amount 0.
        ZvResource *from = cluster != nullptr ? cluster->getResource(name, 0) : nullptr;
        if (from == nullptr) {
            addResource(name, 0);
            dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Reservation resource set to 0\n",
                     FLEXIBLE_FR);
            continue;
        }
        // If the step asks for 4 and its task for 3 of one name, required is 7; with 5 available,
        // n is 5. The same n goes to the cluster's two calls and to the reservation, so both sides
        // agree on the amount moved.
        const uint64_t n = std::min(required, from->availableReal());
        from->increaseRequirementsOnResources(n);
        from->consume(n);
        addResource(name, static_cast<int>(n));
        if (n < required)
            dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
                     "%s: Consume all available cluster resources %llu\n", FLEXIBLE_FR,
                     static_cast<unsigned long long>(n));
        else
            dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
                     "%s: Consume all requested cluster resources %llu\n", FLEXIBLE_FR,
                     static_cast<unsigned long long>(n));
    }
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Leave \n", FLEXIBLE_FR);
}
