/*
 * Takes in machine-group reports in two stages: the transaction only reads bytes, and a work item
 * decodes them later. act moves the buffer into the item, puts it on the central manager's locked
 * list and posts the event that announces it. do_work decodes the bytes as name and group pairs
 * closed by the name END, each group under its own write lock. The buffer changes owner once, from
 * transaction to item.
 */
#include "cm/daemon/ForwardStartdInfo.h"

#include <cstdlib>

#include "cm/core/cm.h"
#include "cm/daemon/CollectorCmdRoles.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/ZvMachineGroup.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/CString.h"

namespace {
constexpr const char *FORWARD_LIST_LOCK = "forward_startd_info_work_item_list";
const char *const ACT = "virtual void ForwardStartdInfoInboundTransaction::do_command()";
const char *const DO_WORK = "virtual ResultItem* ForwardStartdInfoWorkItem::do_work()";

// One group of the report; false when the report must end here.
bool decodeGroup(ZvStream &s, const string &group_name) {
    ZvMachineGroup *group = ZvMachineGroup::find_machine_group(group_name.c_str());
    dprintfx(DBG_MACHINE, "Receiving machine group %s.\n", group_name.c_str());
    // The look-up hands back a counted reference. It is given up only after the group lock is
    // released, because dropping the last one could destroy the group together with its lock.
    if (group != nullptr) {
        Element *el = group;
        ZV_REPORTED_GROUP_LOCK_WRITE(group->groupLock(), group);
        int rc = Element::route_decode(s, el);
        ZV_REPORTED_GROUP_LOCK_RELEASE(group->groupLock(), group);
        group->rel_ref(DO_WORK);
        if (!rc) dprintfx(DBG_ALWAYS, "Unable to decode machine group %s.\n", group_name.c_str());
        return rc != 0;
    }
    dprintfx(DBG_ALWAYS, "ForwardStartdInfo: machine group %s not found.\n", group_name.c_str());
    // Unregistered: its members' reports reach their machines, and the
    // group itself goes with its reference.
    group = ZvMachineGroup::createNew();
    if (group == nullptr) {
        dprintfx(DBG_ALWAYS, "Can not allocate a new object for machine group %s",
                 group_name.c_str());
        return false;
    }
    group->get_ref(DO_WORK);
    Element *el = group;
    ZV_REPORTED_GROUP_LOCK_WRITE(group->groupLock(), group);
    // Even an unregistered group has to be decoded, since that moves the stream past its data to
    // the next name.
    int rc = Element::route_decode(s, el);
    ZV_REPORTED_GROUP_LOCK_RELEASE(group->groupLock(), group);
    group->rel_ref(DO_WORK);
    if (!rc) dprintfx(DBG_ALWAYS, "Unable to decode machine group %s.\n", group_name.c_str());
    return rc != 0;
}
}  // namespace

int ForwardStartdInfoInboundTransaction::commandFilter() {
    const ZvMachine *zm = dynamic_cast<const ZvMachine *>(machine);
    if (isManagerMachine(machine) || (zm != nullptr && zm->get_stanza_startd_runs_here() != 0))
        return 0;
    return refuseForRole(machine, ForwardStartdInfoTransaction,
                         "resource manager, central manager or execution daemon");
}

void ForwardStartdInfoInboundTransaction::set_thread_control() {
    Thread::loseControl();
}

ForwardStartdInfoInboundTransaction::~ForwardStartdInfoInboundTransaction() {
    // Null once act has queued the bytes, and in do_work's surrogate, which never reads any. A
    // report dropped for its sender is still held here and goes with the transaction.
    if (buffer == nullptr) return;
    std::free(buffer->dptr);
    delete buffer;
}

int ForwardStartdInfoInboundTransaction::readRequest() {
    buffer = new datum;
    if (!stream->route(*buffer))
        return unreadable(DBG_ALWAYS, "Cannot receive context buffer from startd at %s\n",
                          machine != nullptr ? machine->name() : "");
    return 1;
}

void ForwardStartdInfoInboundTransaction::act() {
    dprintfx(DBG_TRANSACTION, "@@@ Forward startdInfo from machine %s\n",
             machine != nullptr ? machine->name() : "");
    cmMachine *sender = dynamic_cast<cmMachine *>(machine);
    if (sender == nullptr) {
        // Only a machine of the configuration sends one.
        dprintfx(DBG_ALWAYS, "%s: the sender is no machine of the configuration; dropped.\n", ACT);
        return;
    }
    ForwardStartdInfoWorkItem *item = new ForwardStartdInfoWorkItem(sender, buffer);
    buffer = nullptr;
    item->get_ref(ACT);
    cm *c = cm::thecm;
    ZV_LOCK_WRITE(c->forward_startd_info_work_item_lock, FORWARD_LIST_LOCK);
    c->forward_startd_info_work_item_list.insert_last(item);
    ZV_LOCK_RELEASE(c->forward_startd_info_work_item_lock, FORWARD_LIST_LOCK);
    // Posted after the insert and outside the lock, so a thread woken by it finds the item and
    // need not wait for this one.
    c->forward_startd_info_event.post(0);
}

ForwardStartdInfoWorkItem::ForwardStartdInfoWorkItem(cmMachine *machine, datum *bytes)
    : cm_machine(machine), data(bytes) {
    if (cm_machine == nullptr)
        ZVEXCEPT("ForwardStartdInfoWorkItem received a NULL cmMachine pointer.\n");
    if (data == nullptr) ZVEXCEPT("ForwardStartdInfoWorkItem received a NULL datum pointer.\n");
}

ForwardStartdInfoWorkItem::~ForwardStartdInfoWorkItem() {
    // do_work has released the bytes already; an item that never ran has not.
    std::free(data->dptr);
    delete data;
}

ResultItem *ForwardStartdInfoWorkItem::do_work() {
    ZvStream s(*data, XDR_DECODE);
    s.routeFlag(FORWARD_STARTD_INFO_ROUTE);
    // The surrogate is the thread's current transaction while the groups are decoded. It is built
    // on the local stream s, so it must be released before s goes out of scope, and the previous
    // pointer is put back first so that the thread is not left pointing at a released one.
    ForwardStartdInfoInboundTransaction *surrogate =
        new ForwardStartdInfoInboundTransaction(s, nullptr);
    surrogate->get_ref(DO_WORK);
    Thread *self = Thread::getThread();
    TransAction *previous = self != nullptr ? self->txPtr : nullptr;
    if (self != nullptr) self->txPtr = surrogate;

    string group_name;
    if (!s.route(group_name)) {
        dprintfx(DBG_ALWAYS, "Unable to decode machine group name.\n");
    } else {
        // For groups g1 and g2 the stream holds g1, its data, g2, its data, END. After a failed
        // decode the position is unknown, so the loop stops rather than take a name from the
        // middle of a group; groups decoded earlier keep their new data.
        while (strcmpx(group_name.c_str(), "END") != 0) {
            if (!decodeGroup(s, group_name)) break;
            if (!s.route(group_name)) {
                dprintfx(DBG_ALWAYS, "Unable to decode machine group name.\n");
                break;
            }
        }
    }

    // In free mode the same route call releases the bytes instead of reading them; the holder
    // itself is left for the destructor.
    s.free();
    s.route(*data);
    if (self != nullptr) self->txPtr = previous;
    surrogate->rel_ref(DO_WORK);
    return new ResultItem;
}
