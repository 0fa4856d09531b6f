/*
 * Sends flush and resume alike, as one empty record.
 */
#include "cm/daemon/DaemonCmdMachine.h"

#include "lib/fwork/ZvStream.h"

void MachineControlOrder::do_command() {
    stream->encode();
    errorCode = stream->endofrecord(TRUE);
}
