// XDR streams. NetStream wraps one XDR handle; the record and memory forms
// are built on it (NetRecordStream, ZvStream).
#pragma once

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdint>

#include "lib/fwork/Debug.h"
#include "lib/thread/Semaphore.h"

class string;
class TransAction;

// A counted byte buffer, routed as XDR opaque bytes.
struct datum {
    char *dptr = nullptr;
    int dsize = 0;
};

// Bounds every receiver enforces before it allocates.
constexpr unsigned int ZV_MAX_STRING_LENGTH = 1u << 20;  // 1 MiB
constexpr unsigned int ZV_MAX_DATUM_LENGTH = 16u << 20;  // 16 MiB
// The most elements a received vector or list may announce.
constexpr int ZV_MAX_ROUTE_COUNT = 1 << 20;

class NetStream : public SynchronizationEvent {
public:
    NetStream() = default;
    ~NetStream() override {}
    NetStream(const NetStream &) = delete;
    NetStream &operator=(const NetStream &) = delete;

    void post_ready() override {}
    virtual int get_fd() { return -1; }

    void encode() { stream->x_op = XDR_ENCODE; }
    void decode() { stream->x_op = XDR_DECODE; }
    void free() { stream->x_op = XDR_FREE; }
    int is_encode() const { return stream->x_op == XDR_ENCODE; }
    int is_decode() const { return stream->x_op == XDR_DECODE; }
    xdr_op op() const { return stream->x_op; }

    // A word through the handle's own operation, as xdr_int routes it,
    // without its call between: every attribute's identifier and kind is one.
    int route(int &v) {
        switch (stream->x_op) {
            case XDR_ENCODE: {
                long word = v;
                return XDR_PUTLONG(stream, &word);
            }
            case XDR_DECODE: {
                long word = 0;
                if (!XDR_GETLONG(stream, &word)) return FALSE;
                v = static_cast<int>(word);
                return TRUE;
            }
            case XDR_FREE:
                return TRUE;
        }
        return FALSE;
    }
    int route(unsigned int &v) { return xdr_u_int(stream, &v); }
    int route(long long &v) {
        int64_t wide = v;
        int rc = xdr_int64_t(stream, &wide);
        v = wide;
        return rc;
    }
    int route(int64_t &v);
    int route(double &v) { return xdr_double(stream, &v); }
    int route(float &v) { return xdr_float(stream, &v); }
    // A text of at most ZV_MAX_STRING_LENGTH bytes, either way.
    int route(string &s);
    // A heap text, bounded like route(string&). Decode replaces the text, so
    // s must be null or a malloc'd text; free() releases it.
    int route(char *&s);
    // Decode into a null dptr allocates with malloc (free() releases it);
    // into a given buffer, the bytes must fit its dsize.
    int route(datum &d);

    // On a memory stream there are no records: both only trace and succeed.
    bool_t endofrecord(bool_t sendnow) {
        bool_t rc = record_form ? xdrrec_endofrecord(stream, sendnow) : TRUE;
        dprintfx(DBG_STREAM, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", get_fd());
        return rc;
    }
    bool_t skiprecord() {
        dprintfx(DBG_STREAM, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", get_fd());
        return record_form ? xdrrec_skiprecord(stream) : TRUE;
    }

    XDR *xdrs() { return stream; }

    // The transaction whose reply is being routed: a job's encoder sends
    // only the steps its enableRoute accepts. Null sends every step.
    TransAction *routingTransaction() const { return routing; }
    void routingTransaction(TransAction *t) { routing = t; }

protected:
    XDR *stream = nullptr;
    bool record_form = false;  // stream is an xdrrec handle
    TransAction *routing = nullptr;
};

// Writes a 64-bit integer as one hyper.
int zv_linux_xdr_int64_t(XDR *xdrs, int64_t *v);
// A 64-bit value squeezed into 32 bits: values beyond the range saturate.
int i64toi32(int64_t v);
