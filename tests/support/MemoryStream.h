// A NetStream over an in-memory XDR buffer, for tests that route values
// without a connection. Encode into it, then rewind() to decode what was
// written; load() replaces the contents with hand-made bytes.
#pragma once

#include <rpc/xdr.h>

#include <vector>

#include "lib/fwork/NetStream.h"

class MemoryStream : public NetStream {
public:
    explicit MemoryStream(size_t capacity = 1 << 16) : buffer(capacity) {
        open(XDR_ENCODE, buffer.size());
    }
    ~MemoryStream() override { xdr_destroy(&xdr); }

    // Decode the bytes written so far.
    void rewind() {
        size_t used = xdr_getpos(&xdr);
        xdr_destroy(&xdr);
        open(XDR_DECODE, used);
    }
    // Decode exactly these bytes.
    void load(const std::vector<char> &bytes) {
        xdr_destroy(&xdr);
        buffer.assign(bytes.begin(), bytes.end());
        open(XDR_DECODE, buffer.size());
    }
    // The bytes written so far.
    std::vector<char> bytes() {
        return std::vector<char>(buffer.begin(), buffer.begin() + xdr_getpos(&xdr));
    }

private:
    void open(xdr_op op, size_t size) {
        xdrmem_create(&xdr, buffer.data(), static_cast<u_int>(size), op);
        stream = &xdr;
    }

    std::vector<char> buffer;
    XDR xdr;
};
