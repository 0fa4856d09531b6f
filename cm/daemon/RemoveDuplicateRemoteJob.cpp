#include "cm/daemon/RemoveDuplicateRemoteJob.h"

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"

RemoveDuplicateRemoteJobOutboundTransaction::RemoveDuplicateRemoteJobOutboundTransaction(
    const char *id)
    : OutboundTransAction(RemoveDuplicateRemoteJobCmd, SockStream), job_id(id) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
}

void RemoveDuplicateRemoteJobOutboundTransaction::set_thread_control() {
    Thread::loseControl();
}

void RemoveDuplicateRemoteJobOutboundTransaction::do_command() {
    stream->encode();
    errorCode = stream->route(job_id);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode)
        dprintfx(DBG_ALWAYS, "Cannot send RemoveDuplicateRemoteJob for job %s\n", job_id.c_str());
}
