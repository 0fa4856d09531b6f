/*
 * Moves requests and acknowledgements over a stream, switching it between decoding and encoding as
 * needed. An inbound request is read once and its record skipped to the end before act runs;
 * either step failing leaves errorCode 0, which getStreamStatus passes on. Outbound senders read
 * the reply through receive_ack, where a result above 0 means success.
 */
#include "lib/fwork/TransAction.h"

#include <cstdarg>

#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/RefCount.h"

TransAction::TransAction(int ec) : errorCode(ec) {}

int TransAction::get_ref(const char *) {
    return ref_count_change(ref_count, 1);
}

int TransAction::rel_ref(const char *) {
    // Kept in a local because ref_count is gone once the object is deleted.
    int n = ref_count_change(ref_count, -1);
    if (n == 0) delete this;
    return n;
}

int InboundTransAction::routeFlag() {
    return stream->routeFlag();
}

void InboundTransAction::do_command() {
    if (!request_read) {
        // Set before reading, so a repeated attempt goes straight to act instead of decoding a
        // body already consumed.
        request_read = true;
        stream->decode();
        const int read = readRequest();
        // Runs even after readRequest returned 0, so a cut-off record takes precedence over
        // read_failure.
        if (!stream->skiprecord()) {
            const int code = zv_route_code(routeFlag());
            dprintfx(DBG_ALWAYS,
                     "%s: The request of transaction %s (%d) was cut off before the end of its "
                     "record; it is not answered.\n",
                     dprintf_command(), command_name(code), code);
            dropRequest();
            errorCode = 0;
            return;
        }
        if (!read) {
            if (!read_failure.empty()) {
                // Formatted as its line already: only the final newline is
                // the format's own.
                if (read_failure.back() == '\n')
                    dprintfx(read_failure_flags, "%s\n",
                             withoutFinalNewline(read_failure.c_str()).c_str());
                else
                    dprintfx(read_failure_flags, "%s", read_failure.c_str());
            }
            dropRequest();
            errorCode = 0;
            return;
        }
    }
    act();
}

int InboundTransAction::unreadable(uint64_t flags, const char *format, ...) {
    read_failure_flags = flags;
    va_list ap;
    va_start(ap, format);
    // Formatted now because do_command logs it only after skiprecord, when the arguments may be
    // gone.
    read_failure = dprintf_vformat_line(format, ap);
    va_end(ap);
    return 0;
}

int InboundTransAction::getStreamStatus() {
    if (getErrorCode() == 0) return 0;
    return stream->isEnabled() ? 1 : 0;
}

int InboundTransAction::send_ack(int ack) {
    stream->encode();
    int rc = stream->route(ack);
    if (rc <= 0) return rc;
    return stream->endofrecord(TRUE);
}

int OutboundTransAction::receive_ack(int &ack) {
    stream->decode();
    int value = ack;
    int rc = stream->route(value);
    if (rc <= 0) return rc;
    ack = value;
    return stream->skiprecord();
}

int OutboundTransAction::receive_ack() {
    int ack = -1;
    int rc = receive_ack(ack);
    // An ack of -1 read with rc 1 gives 0; an ack of 0 keeps rc.
    if (rc > 0 && ack < 0) return 0;
    return rc;
}

void EOTCmd::do_command() {
    errorCode = stream->endofrecord(TRUE);
}
