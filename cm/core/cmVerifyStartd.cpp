/*
 * Sends the names of execution daemons to be verified, either a whole table in one transaction or
 * a single name. Both forms write a count, the names and an end of record, then wait for the
 * acknowledgement. Each step runs only while errorCode is non-zero, so the first failure skips the
 * rest and is what remains in errorCode.
 */
#include "cm/core/cmVerifyStartd.h"

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"

namespace {
const char *const TABLE_LABEL = "VerifyJobsOutboundTransaction";
}

VerifyJobsOutboundTransaction::VerifyJobsOutboundTransaction(ZvNetProcess::StartdTable *names)
    : OutboundTransAction(VerifyStartdCmd, SockStream), table(names) {
    origin(ZV_XactCM);
    destination(ZV_XactResd);
    // Paired with the release in the destructor, so the table outlives the caller's use of it.
    table->get_ref(TABLE_LABEL);
}

VerifyJobsOutboundTransaction::~VerifyJobsOutboundTransaction() {
    table->rel_ref(TABLE_LABEL);
}

// Both wait on the network only.
void VerifyJobsOutboundTransaction::set_thread_control() {
    Thread::loseControl();
}

void VerifyJobsOutboundTransaction::do_command() {
    // The count goes out before the names, so the table must not change size until the loop ends.
    int count = static_cast<int>(table->size());
    errorCode = stream->route(count);
    for (ZvNetProcess::StartdTable::iterator it = table->begin(); errorCode && it != table->end();
         ++it)
        errorCode = stream->route(it.nonconst_key());
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (errorCode) errorCode = receive_ack();
}

VerifyStartdOutboundTransaction::VerifyStartdOutboundTransaction(const string &name)
    : OutboundTransAction(VerifyStartdCmd, SockStream), machine_name(name) {
    origin(ZV_XactCM);
    destination(ZV_XactStartd);
}

void VerifyStartdOutboundTransaction::set_thread_control() {
    Thread::loseControl();
}

void VerifyStartdOutboundTransaction::do_command() {
    int count = 1;
    errorCode = stream->route(count);
    if (errorCode) errorCode = stream->route(machine_name);
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (errorCode) errorCode = receive_ack();
}
