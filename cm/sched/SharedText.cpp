/*
 * Builds a text's one allocation and frees it once the last holder lets go. Both constructors end
 * in the two-piece one, and an empty text keeps a null block.
 */
#include "cm/sched/SharedText.h"

#include <cstddef>
#include <cstring>
#include <new>

SharedText::SharedText(const char *text, int length)
    : SharedText(std::string_view(text, length > 0 ? static_cast<size_t>(length) : 0), {}) {}

SharedText::SharedText(std::string_view first, std::string_view second) {
    const size_t length = first.size() + second.size();
    if (length == 0) return;
    void *room = ::operator new(sizeof(Block) + length + 1);
    _block = new (room) Block{{1}, static_cast<int>(length)};
    // Either piece may be empty, its bytes then absent.
    if (!first.empty()) std::memcpy(_block->bytes(), first.data(), first.size());
    if (!second.empty()) std::memcpy(_block->bytes() + first.size(), second.data(), second.size());
    _block->bytes()[length] = '\0';
}

void SharedText::release() noexcept {
    // fetch_sub returns the count before it fell, so 1 means this was the last holder.
    if (_block == nullptr || _block->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    _block->~Block();
    ::operator delete(_block);
}
