#include "lib/fwork/CkptUpdateTransactions.h"

#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/CkptUpdateData.h"

namespace {
int received(int ok, const char *what, Machine *from) {
    if (ok) return 0;
    dprintfx(DBG_ALWAYS, "%s: Failed to receive %s from %s.\n", dprintf_command(), what,
             from != nullptr ? from->name() : "an unknown machine");
    return 1;
}
}  // namespace

int CkptUpdateInboundTransaction::receiveData(CkptUpdateData &data) {
    stream->decode();
    return received(data.routeFastPath(*stream), "checkpoint update data", machine);
}

int MigrateUpdateInboundTransaction::receiveData(MigrateUpdateData &data) {
    stream->decode();
    return received(data.routeFastPath(*stream), "migrate update data", machine);
}
