// Library bodies of NetStream: bounded texts and buffers, 64-bit integers.
#include "lib/fwork/NetStream.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/fwork/Debug.h"
#include "lib/fwork/HeldAhead.h"
#include "lib/util/String.h"

namespace {

// Reads the length word of a text or buffer; refuses one above the bound
// before anything is allocated.
bool decodeLength(XDR *xdrs, unsigned int bound, unsigned int &length) {
    long word = 0;
    if (!XDR_GETLONG(xdrs, &word)) return false;
    length = static_cast<unsigned int>(static_cast<unsigned long>(word));
    if (length > bound) {
        dprintfx(DBG_ALWAYS, "Refusing a received length of %u bytes (limit %u).\n", length, bound);
        return false;
    }
    return true;
}

bool encodeBytes(XDR *xdrs, const char *bytes, size_t length, unsigned int bound) {
    if (length > bound) return false;
    unsigned int n = static_cast<unsigned int>(length);
    if (!xdr_u_int(xdrs, &n)) return false;
    return n == 0 || xdr_opaque(xdrs, const_cast<char *>(bytes), n);
}

// The received bytes, then their padding to the next four. Not xdr_opaque:
// it reads the padding into one buffer that every thread shares.
bool decodeOpaque(XDR *xdrs, char *to, unsigned int n) {
    if (n > 0 && !XDR_GETBYTES(xdrs, to, n)) return false;
    unsigned int pad = (4 - n % 4) % 4;
    char padding[4];
    return pad == 0 || XDR_GETBYTES(xdrs, padding, pad);
}

}  // namespace

int NetStream::route(int64_t &v) {
    if (stream->x_op != XDR_DECODE) return zv_linux_xdr_int64_t(stream, &v);
    // The two words of a hyper, high first, read as xdr_int64_t reads them.
    long high = 0, low = 0;
    if (!XDR_GETLONG(stream, &high) || !XDR_GETLONG(stream, &low)) return FALSE;
    v = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                             static_cast<uint32_t>(low));
    return TRUE;
}

int NetStream::route(string &s) {
    switch (stream->x_op) {
        case XDR_ENCODE:
            return encodeBytes(stream, s.c_str(), static_cast<size_t>(s.length()),
                               ZV_MAX_STRING_LENGTH);
        case XDR_DECODE: {
            // A length word, text and padding the stream holds whole are
            // taken from there without a call into the XDR layer; a length
            // beyond the bound is left to decodeLength, which refuses it.
            if (const char *held = heldBytes(4)) {
                int32_t word = 0;
                wordsAt(held, &word, 1);
                const auto length = static_cast<uint32_t>(word);
                const size_t bytes = 4 + length + (4 - length % 4) % 4;
                if (length <= ZV_MAX_STRING_LENGTH && heldBytes(bytes) != nullptr) {
                    s = string(held + 4, static_cast<int>(length));
                    takeHeld(bytes);
                    return TRUE;
                }
            }
            unsigned int n = 0;
            if (!decodeLength(stream, ZV_MAX_STRING_LENGTH, n)) return FALSE;
            // Where the text and its padding lie whole in the stream's
            // buffer, it is copied from there.
            const unsigned int padded = n + (4 - n % 4) % 4;
            if (padded > 0) {
                if (const auto *in = reinterpret_cast<const char *>(
                        XDR_INLINE(stream, static_cast<int>(padded)))) {
                    s = string(in, static_cast<int>(n));
                    return TRUE;
                }
            } else {
                s = string();
                return TRUE;
            }
            // Most texts are short: they are read on the stack.
            char small[256];
            std::unique_ptr<char[]> large;
            char *text = small;
            if (n > sizeof small) {
                large.reset(new char[n]);
                text = large.get();
            }
            if (!decodeOpaque(stream, text, n)) return FALSE;
            s = string(text, static_cast<int>(n));
            return TRUE;
        }
        case XDR_FREE:
            return TRUE;
    }
    return FALSE;
}

int NetStream::route(char *&s) {
    switch (stream->x_op) {
        case XDR_ENCODE:
            return encodeBytes(stream, s != nullptr ? s : "", s != nullptr ? std::strlen(s) : 0,
                               ZV_MAX_STRING_LENGTH);
        case XDR_DECODE: {
            unsigned int n = 0;
            if (!decodeLength(stream, ZV_MAX_STRING_LENGTH, n)) return FALSE;
            char *text = static_cast<char *>(std::malloc(n + 1));
            if (text == nullptr) return FALSE;
            if (!decodeOpaque(stream, text, n)) {
                std::free(text);
                return FALSE;
            }
            text[n] = '\0';
            std::free(s);
            s = text;
            return TRUE;
        }
        case XDR_FREE:
            std::free(s);
            s = nullptr;
            return TRUE;
    }
    return FALSE;
}

int NetStream::route(datum &d) {
    switch (stream->x_op) {
        case XDR_ENCODE:
            if (d.dsize < 0 || (d.dsize > 0 && d.dptr == nullptr)) return FALSE;
            return encodeBytes(stream, d.dptr, static_cast<size_t>(d.dsize), ZV_MAX_DATUM_LENGTH);
        case XDR_DECODE: {
            unsigned int n = 0;
            if (!decodeLength(stream, ZV_MAX_DATUM_LENGTH, n)) return FALSE;
            if (d.dptr != nullptr) {
                // Into the caller's buffer: never past its end.
                if (d.dsize < 0 || n > static_cast<unsigned int>(d.dsize)) return FALSE;
                if (!decodeOpaque(stream, d.dptr, n)) return FALSE;
                d.dsize = static_cast<int>(n);
                return TRUE;
            }
            char *bytes = static_cast<char *>(std::malloc(n > 0 ? n : 1));
            if (bytes == nullptr) return FALSE;
            if (!decodeOpaque(stream, bytes, n)) {
                std::free(bytes);
                return FALSE;
            }
            d.dptr = bytes;
            d.dsize = static_cast<int>(n);
            return TRUE;
        }
        case XDR_FREE:
            std::free(d.dptr);
            d.dptr = nullptr;
            d.dsize = 0;
            return TRUE;
    }
    return FALSE;
}

int zv_linux_xdr_int64_t(XDR *xdrs, int64_t *v) {
    return xdr_int64_t(xdrs, v);
}

int i64toi32(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}
