// An immutable text that its copies share: one allocation holds the count
// of its holders, its length and its bytes, so that a kept reason added to
// a step's reasons again costs a count, not a copy. Copies may be held and
// dropped under different locks: the count is atomic, the bytes never
// change.
#pragma once

#include <atomic>
#include <string_view>
#include <utility>

#include "lib/util/String.h"

class SharedText {
public:
    SharedText() = default;
    // A text of its own with the bytes given (the empty text allocates
    // nothing).
    SharedText(const char *text, int length);
    // A text of its own holding first's bytes, then second's.
    SharedText(std::string_view first, std::string_view second);
    SharedText(const string &text)  // NOLINT(google-explicit-constructor): as a copy of it
        : SharedText(text.c_str(), text.length()) {}
    SharedText(const SharedText &other) noexcept : _block(other._block) {
        if (_block != nullptr) _block->holders.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText &&other) noexcept : _block(std::exchange(other._block, nullptr)) {}
    SharedText &operator=(SharedText other) noexcept {
        std::swap(_block, other._block);
        return *this;
    }
    ~SharedText() { release(); }

    const char *c_str() const { return _block != nullptr ? _block->bytes() : ""; }
    int length() const { return _block != nullptr ? _block->length : 0; }

private:
    // Followed in its allocation by length bytes and a terminating zero.
    struct Block {
        std::atomic<int> holders;
        int length;
        char *bytes() { return reinterpret_cast<char *>(this + 1); }
    };
    void release() noexcept;

    Block *_block = nullptr;
};
