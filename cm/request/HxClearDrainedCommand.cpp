#include "cm/request/HxClearDrainedCommand.h"

#include "cm/core/cm.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const DO_COMMAND = "virtual void HxClearDrainedCommand::do_command()";

}  // namespace

HxClearDrainedCommand::~HxClearDrainedCommand() {
    if (cm::thecm != nullptr) cm::thecm->tapNegotiatorThread();
}

int HxClearDrainedCommand::readRequest() {
    dprintfx(DBG_DETAIL, "Got HxClearDrained command\n");
    dprintfx(DBG_TRANSACTION, "@@@ HxClearDrained\n");
    if (stream->route(credential) <= 0)
        return unreadable(DBG_ALWAYS, "%s: The credential of %s cannot be read.\n", DO_COMMAND,
                          command_name(HxClearDrainedCmd));
    return 1;
}

void HxClearDrainedCommand::act() {
    Vector<unsigned int> packed(0, 5);
    MungeCredential::pack(credential.c_str(), packed);
    credential = "";
    string why;
    // A proven sender who is no service identity is kept on the stream, so
    // the administrator test reads it.
    verify_service_sender(packed, why);
    authorized = stream->isZorvaneAdministrator();
    if (!authorized)
        dprintfx(DBG_ALWAYS,
                 "%s: %s from %s is refused: the requester is not verified as a Zorvane "
                 "administrator%s%s.\n",
                 DO_COMMAND, command_name(HxClearDrainedCmd), stream->userName(),
                 why.empty() ? "" : ": ", why.c_str());
    ZvCluster *cluster = ZvConfig::this_cluster;
    cm *process = cm::thecm;
    bool halvex = cluster != nullptr && cluster->get_hx_enabled() && cluster->get_hx_active() &&
                  process != nullptr && process->hx_manager != nullptr &&
                  process->hx_machine != nullptr;
    int ack = 0;
    if (authorized && halvex) {
        ZV_LOCK_WRITE(process->hx_machine->lock, "hx_machine.lock");
        process->hx_manager->clearHxDrainedList(process->hx_machine);
        ZV_LOCK_RELEASE(process->hx_machine->lock, "hx_machine.lock");
        ack = 1;
    }
    errorCode = send_ack(ack);
    dprintfx(DBG_DETAIL,
             ack ? "The drained resources have been resumed successfully, ack = %d\n"
                 : "The drained resources have NOT been resumed successfully, ack = %d\n",
             ack);
}
