/*
 * Sends one step's masked flag word and hold times to its job-queue daemon, then reads the
 * acknowledgement. The fields are copied first and written in a fixed order, the later ones only
 * to a daemon whose version reads them. errorCode links the writes: once one fails, the rest are
 * skipped and a single test at the end logs it.
 */
#include "cm/daemon/JobFlagsCommand.h"

#include <cstdint>

#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

namespace {

// The first versions that read the user-hold times and the system-hold time.
constexpr int USER_HOLD_TIMES_VERSION = 160;
constexpr int SYSTEM_HOLD_TIME_VERSION = 161;

}  // namespace

JobFlagsCommand::JobFlagsCommand(cmStep *step) : ScheddOrder(JobFlagsCmd, SockStream, step) {}

void JobFlagsCommand::do_command() {
    if (!hasStep(__PRETTY_FUNCTION__, __LINE__)) return;
    const char *host = scheddHost();
    stream->encode();
    string id(cm_step->id());
    ZV_STEP_LOCK_READ(cm_step->stepLock(), cm_step->id());
    int flags = cm_step->flags() & Step::FLAG_CM_TRANSIENT_MASK;
    int64_t user_hold_time = cm_step->userHoldTime();
    int64_t last_hold_time = cm_step->lastHoldTime();
    int64_t last_system_hold_time = cm_step->lastSystemHoldTime();
    ZV_STEP_LOCK_RELEASE(cm_step->stepLock(), cm_step->id());
    dprintfx(DBG_DETAIL, "Sent JOB_FLAGS (%d) for %s\n", command, id.c_str());
    dprintfx(DBG_DETAIL, "Sending _flags value %x for %s to Schedd\n", flags, id.c_str());

    const int version = remoteVersion();
    errorCode = stream->route(id);
    if (errorCode) errorCode = stream->route(flags);
    // A daemon of version 159 gets the identifier and flags alone, one of 160 two times more, and
    // one of 161 the system-hold time as well. Sending a field too many would shift what an older
    // daemon reads.
    if (version >= USER_HOLD_TIMES_VERSION) {
        if (errorCode) errorCode = stream->route32(user_hold_time);
        if (errorCode) errorCode = stream->route32(last_hold_time);
    }
    if (version >= SYSTEM_HOLD_TIME_VERSION && errorCode)
        errorCode = stream->route32(last_system_hold_time);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "Cannot send JOB_FLAGS data to schedd on %s\n", host);
        return;
    }
    readAck("JOB_FLAGS", id.c_str(), host);
}
