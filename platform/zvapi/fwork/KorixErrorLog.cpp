/*
 * Passes each error to the installed sink, or to syslog while none is set.
 */
#include "lib/fwork/KorixErrorLog.h"

#include <syslog.h>

#include <atomic>

namespace {
std::atomic<KorixErrorSink> error_sink{nullptr};
}

void KorixErrorLog(uint32_t error_id, const char *text) {
    // Loaded once, so a sink cleared meanwhile by another thread cannot turn the call below into a
    // null call.
    KorixErrorSink sink = error_sink.load();
    if (sink != nullptr) {
        sink(error_id, text);
        return;
    }
    syslog(LOG_DAEMON | LOG_ERR, "%08X: %s", static_cast<unsigned>(error_id), text);
}

void setKorixErrorSink(KorixErrorSink sink) {
    error_sink.store(sink);
}
