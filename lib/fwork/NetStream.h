// XDR streams. NetStream wraps one XDR handle; the record and memory forms
// are built on it (NetRecordStream, ZvStream).
#pragma once

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdint>
#include <cstring>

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
                if (heldWord(v)) return TRUE;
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
        bool_t rc = endRecord(sendnow);
        dprintfx(DBG_STREAM, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", get_fd());
        return rc;
    }
    bool_t skiprecord() {
        dprintfx(DBG_STREAM, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", get_fd());
        return skipRecord();
    }

    // A word from the received bytes the stream holds, when four of the
    // current fragment lie there: read without a call into the XDR layer.
    // The stream must be decoding.
    bool heldWord(int &v) {
        if (word_end - word_at < 4) return false;
        unsigned char b[4];
        std::memcpy(b, word_at, sizeof b);
        word_at += sizeof b;
        v = static_cast<int>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                             static_cast<uint32_t>(b[2]) << 8 | b[3]);
        return true;
    }

    // The next len bytes of the received ones the stream holds, left in
    // place, where they lie in the current fragment; null where fewer do or
    // the stream holds none (heldAhead also looks into a memory buffer).
    // The stream must be decoding.
    const char *heldBytes(size_t len) const {
        return static_cast<size_t>(word_end - word_at) >= len ? word_at : nullptr;
    }
    // Takes len bytes that heldBytes showed.
    void takeHeld(size_t len) { word_at += len; }

    XDR *xdrs() { return stream; }

    // The transaction whose reply is being routed: a job's encoder sends
    // only the steps its enableRoute accepts. Null sends every step.
    TransAction *routingTransaction() const { return routing; }
    void routingTransaction(TransAction *t) { routing = t; }

protected:
    // The record form's end and skip of a record.
    virtual bool_t endRecord(bool_t) { return TRUE; }
    virtual bool_t skipRecord() { return TRUE; }

    XDR *stream = nullptr;
    TransAction *routing = nullptr;
    // The received bytes of the current fragment not yet read, on a stream
    // that reads its own records, or the rest of a buffer a memory stream
    // decodes (null on any other): the handle's reads take from them too,
    // so a word read here is the one the handle would have given.
    const char *word_at = nullptr;
    const char *word_end = nullptr;
};

// Writes a 64-bit integer as one hyper.
int zv_linux_xdr_int64_t(XDR *xdrs, int64_t *v);
// A 64-bit value squeezed into 32 bits: values beyond the range saturate.
int i64toi32(int64_t v);
