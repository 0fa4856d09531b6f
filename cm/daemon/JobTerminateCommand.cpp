/*
 * Writes the step id, the requester's name and the termination type as one record and leaves the
 * daemon's answer to readAck. errorCode is nonzero while all is well, so the first failed route
 * skips the later ones.
 */
#include "cm/daemon/JobTerminateCommand.h"

#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

JobTerminateCommand::JobTerminateCommand(cmStep *step, int how, const char *user_name)
    : ScheddOrder(JobTerminateCmd, SockStream, step), term_type(how), user_name(user_name) {}

void JobTerminateCommand::do_command() {
    if (!hasStep(__PRETTY_FUNCTION__, __LINE__)) return;
    const char *kind = term_type == TERMINATE_BY_REMOVE ? "JOB_REMOVE" : "JOB_VACATE";
    stream->encode();
    ZV_STEP_LOCK_READ(cm_step->stepLock(), cm_step->id());
    // With its own copy of the identifier the order can be written without the lock, so a slow
    // connection does not hold up writers of the step.
    string id(cm_step->id());
    dprintfx(DBG_DETAIL, "Sent %s (%d) for %s by %s\n", kind, command, id.c_str(),
             user_name.c_str());
    ZV_STEP_LOCK_RELEASE(cm_step->stepLock(), cm_step->id());
    const char *host = scheddHost();
    if (errorCode) errorCode = stream->route(id);
    if (errorCode) errorCode = stream->route(user_name);
    if (errorCode) errorCode = stream->route(term_type);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "Cannot send %s data to schedd on %s\n", kind, host);
        return;
    }
    readAck(kind, id.c_str(), host);
}
