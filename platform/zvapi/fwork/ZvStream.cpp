#include "lib/fwork/ZvStream.h"

#include <cstdint>
#include <cstring>

#include "lib/fwork/HeldAhead.h"
#include "lib/sdo/Element.h"
#include "lib/util/GenericVector.h"

const XDR::xdr_ops ZvStream::buffer_read_ops = {
    ZvStream::BufferGetLong,  ZvStream::BufferPutLong,     ZvStream::BufferGetBytes,
    ZvStream::BufferPutBytes, ZvStream::BufferGetPosition, ZvStream::BufferSetPosition,
    ZvStream::BufferInline,   ZvStream::BufferDestroy,     ZvStream::BufferControl,
};

ZvStream::ZvStream(datum &buffer, xdr_op op) {
    const u_int size = buffer.dsize > 0 ? static_cast<u_int>(buffer.dsize) : 0;
    // A buffer off a word's boundary is read as the XDR memory stream reads
    // it, lending nothing in place.
    if (op == XDR_DECODE && reinterpret_cast<uintptr_t>(buffer.dptr) % 4 == 0) {
        handle.x_ops = &buffer_read_ops;
        handle.x_public = reinterpret_cast<char *>(this);
        handle.x_base = buffer.dptr;
        handle.x_op = XDR_DECODE;
        word_at = buffer.dptr;
        word_end = buffer.dptr + size;
    } else {
        xdrmem_create(&handle, buffer.dptr, size, op);
    }
    stream = &handle;
}

// A word's value as the XDR memory stream gives it: the four bytes'
// unsigned value, which xdr_int and its kin narrow.
bool_t ZvStream::BufferGetLong(XDR *x, long *v) {
    int word = 0;
    if (!of(x).heldWord(word)) return FALSE;
    *v = static_cast<long>(static_cast<uint32_t>(word));
    return TRUE;
}

bool_t ZvStream::BufferPutLong(XDR *, const long *) {
    return FALSE;
}

bool_t ZvStream::BufferGetBytes(XDR *x, char *buf, u_int len) {
    ZvStream &s = of(x);
    if (static_cast<size_t>(s.word_end - s.word_at) < len) return FALSE;
    if (len > 0) std::memcpy(buf, s.word_at, len);
    s.word_at += len;
    return TRUE;
}

bool_t ZvStream::BufferPutBytes(XDR *, const char *, u_int) {
    return FALSE;
}

u_int ZvStream::BufferGetPosition(XDR *x) {
    return static_cast<u_int>(of(x).word_at - x->x_base);
}

bool_t ZvStream::BufferSetPosition(XDR *x, u_int pos) {
    ZvStream &s = of(x);
    if (pos > static_cast<size_t>(s.word_end - x->x_base)) return FALSE;
    s.word_at = x->x_base + pos;
    return TRUE;
}

// The bytes lie whole in the buffer or the answer is null; they need not
// lie on a word's boundary in memory.
int32_t *ZvStream::BufferInline(XDR *x, u_int len) {
    ZvStream &s = of(x);
    const char *at = s.heldBytes(len);
    if (at == nullptr) return nullptr;
    s.takeHeld(len);
    return reinterpret_cast<int32_t *>(const_cast<char *>(at));
}

void ZvStream::BufferDestroy(XDR *) {}

// A look ahead (lib/fwork/HeldAhead.h) is answered from the buffer's rest.
bool_t ZvStream::BufferControl(XDR *x, int request, void *info) {
    if (request != ZV_XDR_HELD_BYTES) return FALSE;
    auto *held = static_cast<ZvHeldBytes *>(info);
    held->at = of(x).heldBytes(held->len);
    return TRUE;
}

int ZvStream::route(GenericVector &v) {
    return v.route(*this);
}

int ZvStream::route(GenericVector *v) {
    return v != nullptr ? v->route(*this) : 0;
}

int ZvStream::route(Element &e) {
    if (is_encode()) return Element::route(*this, &e);
    Element *target = &e;
    return Element::route_decode(*this, target);
}

// Decoding needs an element to read into: there is no slot to hand a new one
// back through.
int ZvStream::route(Element *const &e) {
    if (e == nullptr) return 0;
    return route(*e);
}
