// The heap bytes the process holds in use, for tests that bound what a
// change of the queues keeps. Only glibc's own allocator counts them; under
// a sanitizer's or a checker's allocator a test that measures skips.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdlib>

// Bytes in use in every arena, mapped blocks included.
inline size_t heapInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Whether heapInUse follows allocations: it grows while a megabyte is held.
inline bool heapIsCounted() {
    const size_t before = heapInUse();
    void *held = std::malloc(1 << 20);
    const size_t during = heapInUse();
    std::free(held);
    return held != nullptr && during >= before + (1 << 20);
}
