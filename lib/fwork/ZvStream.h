// The stream every transaction and every routed object uses: a record
// stream on a connection, or an XDR stream over a memory buffer for copying
// an object through its stream form.
#pragma once

#include <cstdint>

#include "lib/fwork/NetRecordStream.h"

class Element;
class GenericVector;

class ZvStream : public NetRecordStream {
public:
    explicit ZvStream(FileDesc *fd) : NetRecordStream(fd) {}
    // Over the buffer (not owned), encoding into it or decoding from it.
    // Decoding a buffer on a word's boundary, its bytes are the stream's held
    // ones (word_at to word_end): the readers that look at held bytes read
    // it in place.
    ZvStream(datum &buffer, xdr_op op);

    using NetStream::route;
    // A 64-bit value as one XDR int: encoding saturates to the 32-bit range,
    // decoding sign-extends.
    int route32(int64_t &v) {
        switch (stream->x_op) {
            case XDR_ENCODE: {
                int narrow = i64toi32(v);
                return xdr_int(stream, &narrow);
            }
            case XDR_DECODE: {
                int narrow = 0;
                int rc = xdr_int(stream, &narrow);
                if (rc) v = narrow;
                return rc;
            }
            case XDR_FREE:
                return 1;
        }
        return 0;
    }
    int route(GenericVector &v);
    int route(GenericVector *v);
    // Bodies live with the object model.
    int route(Element &e);
    int route(Element *const &e);

    unsigned int idle_state = 0;

private:
    // The handle's operations while decoding a buffer, as the XDR memory
    // stream's, over the held bytes; writing through them fails.
    static bool_t BufferGetLong(XDR *x, long *v);
    static bool_t BufferPutLong(XDR *x, const long *v);
    static bool_t BufferGetBytes(XDR *x, char *buf, u_int len);
    static bool_t BufferPutBytes(XDR *x, const char *buf, u_int len);
    static u_int BufferGetPosition(XDR *x);
    static bool_t BufferSetPosition(XDR *x, u_int pos);
    static int32_t *BufferInline(XDR *x, u_int len);
    static void BufferDestroy(XDR *x);
    static bool_t BufferControl(XDR *x, int request, void *info);
    static const XDR::xdr_ops buffer_read_ops;
    static ZvStream &of(XDR *x) { return *reinterpret_cast<ZvStream *>(x->x_public); }
};
