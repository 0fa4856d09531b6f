// A look at the bytes a decoding stream will read next, without reading
// them: a reader may learn what follows the item it reads (the next item's
// key) and fetch what that will need while it files the item before.
#pragma once

#include <arpa/inet.h>
#include <rpc/types.h>

#include <cstdint>
#include <cstring>

class NetStream;

// The request a record stream's handle answers with its held bytes; no XDR
// layer below answers it.
constexpr int ZV_XDR_HELD_BYTES = 0x5a48;

// What ZV_XDR_HELD_BYTES asks and answers: at least len bytes held in one
// piece, and where they lie.
struct ZvHeldBytes {
    u_int len = 0;
    const char *at = nullptr;
};

// The next len bytes to be read, where the stream holds them in one piece,
// read in place; nothing is consumed. Null when they are not held so (a
// record stream's current fragment ends first, a memory buffer ends or lies
// off a word's boundary) or the stream is not decoding.
const char *heldAhead(NetStream &s, u_int len);

// The n words at bytes, in the stream's byte order and on any boundary in
// memory, as the ints they hold.
inline void wordsAt(const char *bytes, int32_t *w, int n) {
    for (int i = 0; i < n; i++) {
        uint32_t word;
        std::memcpy(&word, bytes + 4 * i, sizeof word);
        w[i] = static_cast<int32_t>(ntohl(word));
    }
}
