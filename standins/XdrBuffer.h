// A NetStream encoding into memory, without record marks: the bytes of a
// buffer that travels inside a transaction.
#pragma once

#include <rpc/xdr.h>

#include <vector>

#include "lib/fwork/NetStream.h"

class XdrBuffer : public NetStream {
public:
    explicit XdrBuffer(size_t capacity) : buffer(capacity) {
        xdrmem_create(&xdr, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
        stream = &xdr;
    }
    ~XdrBuffer() override { xdr_destroy(&xdr); }
    XdrBuffer(const XdrBuffer &) = delete;
    XdrBuffer &operator=(const XdrBuffer &) = delete;

    // The bytes written so far.
    std::vector<char> bytes() {
        return std::vector<char>(buffer.begin(), buffer.begin() + xdr_getpos(&xdr));
    }

private:
    std::vector<char> buffer;
    XDR xdr;
};
