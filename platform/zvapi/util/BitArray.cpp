#include "lib/util/BitArray.h"

#include "lib/fwork/ZvStream.h"

namespace {
constexpr int WORD_BITS = 32;
}

BitArray::BitArray(int bits, int value) : BitVector(bits) {
    if (value != 0) reset(1);
}

BitArray &BitArray::operator=(const BitArray &other) {
    BitVector::operator=(other);
    return *this;
}

BitArray &BitArray::operator|=(const BitArray &other) {
    if (other.size() > size()) resize(other.size());
    for (int i = 0; i < other.size(); ++i) {
        if (other.isSet(i)) set(i);
    }
    return *this;
}

BitArray &BitArray::operator&=(const BitArray &other) {
    for (int i = 0; i < size(); ++i) {
        if (!other.isSet(i)) clear(i);
    }
    return *this;
}

BitArray BitArray::operator~() const {
    BitArray flipped(size(), 1);
    for (int i = 0; i < size(); ++i) {
        if (isSet(i)) flipped.clear(i);
    }
    return flipped;
}

void BitArray::resize(int bits) {
    BitVector grown(bits);
    for (int i = 0; i < size() && i < grown.size(); ++i) {
        if (isSet(i)) grown.set(i);
    }
    BitVector::operator=(grown);
}

int BitArray::route(NetStream &s) {
    int bits = size();
    if (!s.route(bits)) return 0;
    if (s.is_decode()) {
        if (bits < 0 || bits > ZV_MAX_BITARRAY_BITS) return 0;
        BitVector::operator=(BitVector(bits));
    }
    for (int base = 0; base < bits; base += WORD_BITS) {
        unsigned int word = 0;
        if (!s.is_decode()) {
            for (int b = 0; b < WORD_BITS && base + b < bits; ++b)
                word |= static_cast<unsigned int>(isSet(base + b)) << b;
        }
        if (!s.route(word)) return 0;
        if (s.is_decode()) {
            for (int b = 0; b < WORD_BITS && base + b < bits; ++b) {
                if ((word >> b) & 1u) set(base + b);
            }
        }
    }
    return 1;
}

int routeVectorElement(ZvStream &s, BitArray &v) {
    return v.route(s);
}
