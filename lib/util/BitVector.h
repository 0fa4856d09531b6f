// A fixed number of bits, all clear when made.
#pragma once

#include <vector>

class BitVector {
public:
    explicit BitVector(int bits = 0);
    virtual ~BitVector() {}

    int size() const { return bit_count; }
    // Bits outside 0 .. size() - 1 are ignored, and read as clear.
    void set(int bit);
    void clear(int bit);
    int isSet(int bit) const;
    // Every bit set (value non-zero) or clear (value 0).
    void reset(int value);

private:
    int bit_count;
    std::vector<unsigned int> words;
};
