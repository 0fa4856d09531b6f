#include "cm/request/CleanMachCommand.h"

#include "cm/core/cm.h"
#include "cm/daemon/MachineDownCommand.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/SimpleVector.h"

namespace {

const char *const DO_COMMAND = "virtual void CleanMachCommand::do_command()";

bool scheddUp(cmMachine *schedd) {
    return schedd != nullptr && (schedd->machine_flags & SCHEDD_UP) != 0;
}

}  // namespace

CleanMachCommand::~CleanMachCommand() {
    if (cm::thecm != nullptr) cm::thecm->tapNegotiatorThread();
}

int CleanMachCommand::readRequest() {
    dprintfx(DBG_ALWAYS, "Got CleanMach command\n");
    dprintfx(DBG_TRANSACTION, "@@@ CleanMachCmd\n");
    // Only a string array is taken: the element is decoded into one.
    ArrayElement list(ZV_StringType);
    Element *e = &list;
    if (stream->route(credential) <= 0 || !Element::route_decode(*stream, e) ||
        list.item_type() != ZV_StringType || !list.to_vector(names))
        return unreadable(DBG_ALWAYS, "CleanMachCommand: routing error\n");
    return 1;
}

void CleanMachCommand::act() {
    Vector<unsigned int> packed(0, 5);
    MungeCredential::pack(credential.c_str(), packed);
    credential = "";
    string why;
    // A proven sender who is no service identity is kept on the stream, so
    // the administrator test reads it.
    verify_service_sender(packed, why);
    if (!stream->isZorvaneAdministrator()) {
        dprintfx(DBG_ALWAYS,
                 "%s: Ignored transaction %s from %s: the requester is not verified as a Zorvane "
                 "administrator%s%s.\n",
                 DO_COMMAND, command_name(CleanMachCmd), stream->userName(),
                 why.empty() ? "" : ": ", why.c_str());
        return;
    }
    dprintfx(DBG_DETAIL, "CleanMachCommand: number of machines to check = %d\n", names.size());
    cm *process = cm::thecm;
    process->lockQueues("CleanMachCommand");
    SimpleVector<cmStep *> to_report(0, 5);
    for (int i = 0; i < names.size(); i++) {
        auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(names[i].c_str(), 1));
        if (m == nullptr) {
            dprintfx(DBG_ALWAYS, "Machine %s not found\n", names[i].c_str());
            continue;
        }
        LockTrace::machineWrite(m->machineLock(), DO_COMMAND, __LINE__, m->name());
        dprintfx(DBG_DETAIL, "CleanMachCommand: checking machine =%s with %d steps running\n",
                 m->name(), static_cast<int>(m->runningstepstree.count));
        if ((m->machine_flags & STARTD_UP) != 0) {
            BT_Path::Level level;
            for (cmStep *s = m->runningstepspath.locate_first(level); s != nullptr;
                 s = m->runningstepspath.locate_next(level)) {
                s->machine_down.insert(string(m->name()));
                // Read without the job-queue machine's lock: one machine
                // lock at a time.
                if (scheddUp(s->cm_machine)) m->machine_flags |= STARTD_VERIFY_NEEDED;
                if (s->machine_down.size() == 1) {
                    s->get_ref(DO_COMMAND);
                    to_report.insert(s);
                    dprintfx(DBG_ALWAYS, "cm_step %s added to to_be_added_steps, mode %d\n",
                             s->id(), static_cast<int>(s->mode()));
                }
            }
        }
        m->startd_down();
        LockTrace::machineRelease(m->machineLock(), DO_COMMAND, __LINE__, m->name());
        m->rel_ref(DO_COMMAND);
    }
    for (int i = 0; i < to_report.size(); i++) {
        cmStep *s = to_report[i];
        cmMachine *schedd = s->cm_machine;
        if (scheddUp(schedd)) {
            Vector<string> down(s->machine_down);
            auto *tx = new MachineDownCommand(s, down);
            tx->get_ref(DO_COMMAND);
            if (process->queueSchedd(schedd, tx))
                dprintfx(DBG_ALWAYS, "Queued MachineDownCommand for step %s to %s\n", s->id(),
                         schedd->name());
            tx->rel_ref(DO_COMMAND);
        }
        s->machine_down.clear();
        s->rel_ref(DO_COMMAND);
    }
    process->unlockQueues("CleanMachCommand");
}
