/*
 * Applies the changes that a machine's own daemons report, to the machine itself or to its run
 * classes. readRequest decodes what the notice carries; act then verifies the sender, takes the
 * peer machine's lock for write, makes the change and releases the lock. The three machine notices
 * share one act and differ in their change(), while the two class notices share everything and
 * differ in one flag. A rejected notice leaves a log line and no change.
 */
#include "cm/request/MachineNotices.h"

#include <strings.h>

#include "cm/core/cm.h"
#include "cm/daemon/DaemonCmdMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "lib/config/ZvRunpolicy.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

// The class notices share one act, so the function name shown in the lock lines is picked by the
// drain flag.
const char *const DRAIN_CLASS = "virtual void DrainClassInboundTransaction::do_command()";
const char *const RESUME_CLASS = "virtual void ResumeClassInboundTransaction::do_command()";

// The peer machine a notice is about, when it comes from one of its
// daemons; null, and a line saying so, otherwise. Nothing is answered.
cmMachine *noticedMachine(UserCommand &tx, Machine *peer, int code,
                          const Vector<unsigned int> &credential) {
    string why;
    // The sender is checked before the peer's type, and peer may still be null here, hence the
    // guarded name in both log lines.
    if (!tx.verify_service_sender(credential, why)) {
        dprintfx(DBG_ALWAYS,
                 "%s: Ignored transaction %s from %s: the sender is not verified as a "
                 "daemon of that machine: %s.\n",
                 dprintf_command(), command_name(code), peer != nullptr ? peer->name() : "",
                 why.c_str());
        return nullptr;
    }
    // The cast gives null for a null peer as well as for a Machine that is no cmMachine, so one
    // test covers both.
    auto *m = dynamic_cast<cmMachine *>(peer);
    if (m == nullptr)
        dprintfx(DBG_ALWAYS,
                 "%s: Ignored transaction %s from %s: the peer is no machine of the "
                 "configuration.\n",
                 dprintf_command(), command_name(code), peer != nullptr ? peer->name() : "");
    return m;
}

// The startd state a resumed machine shows, by what it runs.
const char *resumedState(cmMachine *m) {
    if (m->get_startd_running() < 1) return "Idle";
    ZvRunpolicy *policy = m->getCurrentRunpolicy();
    // A negative maximum means no limit and never gives "Busy". With a maximum of 4, 4 starters in
    // use give "Busy" and 3 give "Running".
    if (policy != nullptr && policy->get_max_tasks_per_machine() >= 0 &&
        policy->starters_in_use() >= policy->get_max_tasks_per_machine())
        return "Busy";
    return "Running";
}

void markClass(ZvRunclass &c, bool drain) {
    // Just the DRAINED bit changes; other flags in the state survive, and draining a drained class
    // leaves the state as it was.
    c.set_state(drain ? c.get_state() | ZvRunclass::DRAINED : c.get_state() & ~ZvRunclass::DRAINED);
    c.setChangeBit(ZV_VarRunclassFlags);
}

}  // namespace

int MachineNotice::readRequest() {
    if (stream->route(credential) <= 0)
        return unreadable(DBG_ALWAYS, "%s: The credential of %s cannot be read.\n",
                          dprintf_command(), command_name(zv_route_code(routeFlag())));
    return 1;
}

void MachineNotice::act() {
    // The credential arrives as a string, but the verification takes a vector of words, so it is
    // packed first.
    Vector<unsigned int> packed(0, 5);
    MungeCredential::pack(credential.c_str(), packed);
    credential = "";
    cmMachine *m = noticedMachine(*this, machine, zv_route_code(routeFlag()), packed);
    if (m == nullptr) return;
    // The lock is taken and released here, not in change(), so an override may return early
    // without leaving the machine locked.
    LockTrace::machineWrite(m->machineLock(), function_name, __LINE__, m->name());
    change(m);
    LockTrace::machineRelease(m->machineLock(), function_name, __LINE__, m->name());
}

// The analysis is switched off because act, not this method, takes the lock that these calls need.
void DrainInboundTransaction::change(cmMachine *m) NO_THREAD_SAFETY_ANALYSIS {
    dprintfx(DBG_TRANSACTION, "@@@ DrainStartd\n");
    if (!m->get_startd_runs_here()) return;
    m->set_time_stamp(Clock::current()->now());
    m->set_startd_state("Drain");
    m->update_serverpath();
}

void FlushInboundTransaction::change(cmMachine *m) NO_THREAD_SAFETY_ANALYSIS {
    dprintfx(DBG_TRANSACTION, "@@@ Flush Startd\n");
    if (m->get_startd_runs_here()) {
        m->set_time_stamp(Clock::current()->now());
        m->set_startd_state("Flush");
        m->update_serverpath();
    }
    cm::thecm->queueStartd(m, new FlushCommand);
}

void ResumeInboundTransaction::change(cmMachine *m) NO_THREAD_SAFETY_ANALYSIS {
    dprintfx(DBG_TRANSACTION, "@@@ ResumeStartd\n");
    // Tested before set_startd_state below replaces the state; afterwards it would read "Idle",
    // "Running" or "Busy" and no order would be queued. A machine in "Drain" is marked resumed
    // without an order.
    const string &state = m->get_startd_state();
    if (strcasecmp(state.c_str(), "Suspend") == 0 || strcasecmp(state.c_str(), "Flush") == 0)
        cm::thecm->queueStartd(m, new ResumeCommand);
    m->set_time_stamp(Clock::current()->now());
    m->set_startd_state(resumedState(m));
    m->update_serverpath();
}

int ClassNotice::readRequest() {
    record = std::make_unique<CtlParms>();
    Element *e = record.get();
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS,
                          drain ? "CM: Cannot receive drain parameters, command not executed.\n"
                                : "CM: Cannot receive resume parameters, command not executed.\n");
    return 1;
}

void ClassNotice::act() {
    // Taking the record into a local frees it on every return below.
    std::unique_ptr<CtlParms> p = std::move(record);
    const char *function = drain ? DRAIN_CLASS : RESUME_CLASS;
    dprintfx(DBG_TRANSACTION, drain ? "@@@ DrainClass\n" : "@@@ ResumeClass\n");
    if (!drain) dprintfx(DBG_ALWAYS, "Got RESUME_CLASS command.\n");
    // Besides refusing an empty request, this guarantees that commandlist[0] exists further down.
    if (p->commandlist.size() == 0) {
        dprintfx(DBG_ALWAYS, drain ? "CM: No drain class list specified, command not executed.\n"
                                   : "CM: No resume class list specified, command not executed.\n");
        return;
    }
    if (drain) dprintfx(DBG_ALWAYS, "Got DRAIN_CLASS command.\n");
    cmMachine *m = noticedMachine(*this, machine, zv_route_code(routeFlag()), p->encryption_data);
    if (m == nullptr) return;
    LockTrace::machineWrite(m->machineLock(), function, __LINE__, m->name());
    ZvRunpolicy *policy = m->getCurrentRunpolicy();
    if (policy != nullptr) {
        // The word for all classes counts in first place only; later in the list it is looked up
        // like an ordinary class name.
        if (p->commandlist[0] == CtlParms::ALL_CLASSES) {
            for (int i = 0; i < policy->runclassCount(); i++)
                markClass(policy->runclassAt(i), drain);
        } else {
            for (int i = 0; i < p->commandlist.size(); i++) {
                // A name without a run class on this machine is skipped, and the rest of the list
                // still applies.
                ZvRunclass *c = policy->get_runclass(p->commandlist[i]);
                if (c != nullptr) markClass(*c, drain);
            }
        }
    }
    // These updates run even if the machine has no run policy or no name matched.
    m->set_initiators();
    Scheduler *scheduler = cm::thecm->the_scheduler;
    if (scheduler != nullptr) scheduler->inform_changes(m);
    m->update_serverpath();
    LockTrace::machineRelease(m->machineLock(), function, __LINE__, m->name());
}
