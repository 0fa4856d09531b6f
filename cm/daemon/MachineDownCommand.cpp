/*
 * Tells a step's job-queue daemon which machines were found down, then waits for its answer. The
 * step pointer serves only to hold the reference and to list the order with the step while it is
 * queued; what is sent comes from the copies made in the constructor.
 */
#include "cm/daemon/MachineDownCommand.h"

#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"

namespace {
const char *const STEP_LABEL = "MachineDownCommand";
}

MachineDownCommand::MachineDownCommand(cmStep *step, const Vector<string> &names)
    : OutboundTransAction(MachFailureCmd, SockStream),
      cm_step(step),
      stepid(step->id()),
      machine_down(0, 5) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
    cm_step->get_ref(STEP_LABEL);
    for (int i = 0; i < names.size(); i++) machine_down.insert(names[i]);
}

MachineDownCommand::~MachineDownCommand() {
    cm_step->rel_ref(STEP_LABEL);
}

// It waits on the network only.
void MachineDownCommand::set_thread_control() {
    Thread::loseControl();
}

void MachineDownCommand::enqueued(MachineQueue *queue) {
    // A queue without a peer machine is known only by its target name.
    destination_host = queue->peer() != nullptr ? queue->peer()->name() : queue->target();
    cm_step->enqueued(this);
}

void MachineDownCommand::dequeued() {
    cm_step->dequeued(this);
}

void MachineDownCommand::do_command() {
    dprintfx(DBG_DETAIL, "Sent MachineDown transaction for %s\n", stepid.c_str());
    Element *id = Element::allocate_string(stepid.c_str());
    if (errorCode) errorCode = Element::route(*stream, id);
    // The element is given back whether or not it was sent; a failed route only sets errorCode to
    // 0, which skips the later writes.
    id->deallocate();
    Element *list = Element::allocate_array(ZV_StringType, machine_down);
    if (errorCode) errorCode = Element::route(*stream, list);
    if (list != nullptr) list->deallocate();
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "Cannot send MachineDown command to schedd on %s\n",
                 destination_host.c_str());
        return;
    }
    // Only a missing answer is an error; the number itself goes to the log and decides nothing.
    int ack = -1;
    if (receive_ack(ack) <= 0) {
        dprintfx(DBG_ALWAYS, "Error receiving MachineDown ack from %s\n", destination_host.c_str());
        return;
    }
    dprintfx(DBG_DETAIL, "Received ack=%d from MachineDown for %s\n", ack, stepid.c_str());
}
