// A resizable array of bits over the fixed BitVector, with set operators and
// a stream form. The amounts of processor sets keep one per virtual space.
#pragma once

#include "lib/util/BitVector.h"

class NetStream;

// The largest array a stream may announce.
constexpr int ZV_MAX_BITARRAY_BITS = 1 << 24;

class BitArray : public BitVector {
public:
    // bits of the given value: 0 clear, anything else set.
    BitArray(int bits = 0, int value = 0);
    BitArray(const BitArray &other) : BitVector() { *this = other; }
    ~BitArray() override {}

    BitArray &operator=(const BitArray &other);
    // Grows to the other's size first, so no bit of it is lost.
    BitArray &operator|=(const BitArray &other);
    // Keeps this size; bits beyond the other's size read as clear.
    BitArray &operator&=(const BitArray &other);
    // Every bit of this size flipped.
    BitArray operator~() const;
    // this &= ~other, keeping the bits beyond other's size.
    void clearBits(const BitArray &other);
    // Whether a bit is set in both.
    bool meets(const BitArray &other) const;

    // The bit count as an XDR int, then the bits in 32-bit words as XDR
    // unsigned ints, bit 0 in the low bit of the first word.
    virtual int route(NetStream &s);
};

class ZvStream;
// The element form of a Vector<BitArray>: the array's own routing.
int routeVectorElement(ZvStream &s, BitArray &v);
