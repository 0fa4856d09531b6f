// A number of bits, all clear when made, kept in 32-bit words; it grows a
// word at a time.
#pragma once

#include <utility>
#include <vector>

class string;

class BitVector {
public:
    explicit BitVector(int bits = 0);
    virtual ~BitVector() {}
    BitVector(const BitVector &) = default;
    BitVector &operator=(const BitVector &) = default;
    // The words move; the vector moved from is left empty (no bits), never
    // with a size its words do not hold.
    BitVector(BitVector &&other) noexcept
        : bit_count(std::exchange(other.bit_count, 0)), words(std::move(other.words)) {
        other.words.clear();
    }
    BitVector &operator=(BitVector &&other) noexcept {
        if (this != &other) {
            bit_count = std::exchange(other.bit_count, 0);
            words = std::move(other.words);
            other.words.clear();
        }
        return *this;
    }

    int size() const { return bit_count; }
    // Bits outside 0 .. size() - 1 are ignored, and read as clear.
    void set(int bit) {
        if (bit >= 0 && bit < bit_count) words[bit / WORD_BITS] |= 1u << (bit % WORD_BITS);
    }
    void clear(int bit) {
        if (bit >= 0 && bit < bit_count) words[bit / WORD_BITS] &= ~(1u << (bit % WORD_BITS));
    }
    int isSet(int bit) const {
        if (bit < 0 || bit >= bit_count) return 0;
        return (words[bit / WORD_BITS] >> (bit % WORD_BITS)) & 1u;
    }
    // Every bit set (value non-zero) or clear (value 0).
    void reset(int value);
    // Keeps the bits below the new size; new bits are clear.
    void resize(int bits);
    // Grows to the other's size first, so no bit of it is lost.
    BitVector &operator|=(const BitVector &other);
    // How many bits are set; whether none is.
    int count() const;
    bool none() const;
    // The lowest set bit; -1 when none is set.
    int firstSet() const;
    // The set bits in ascending order, runs of three or more as ranges:
    // "0,2-5,17"; "" when none is set.
    operator string() const;

protected:
    static constexpr int WORD_BITS = 32;
    // Bits beyond bit_count in the last word are always clear.
    std::vector<unsigned int> &wordData() { return words; }
    const std::vector<unsigned int> &wordData() const { return words; }

private:
    int bit_count;
    std::vector<unsigned int> words;
};
