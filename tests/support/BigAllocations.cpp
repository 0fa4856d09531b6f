#include "tests/support/BigAllocations.h"

#include <cstdlib>
#include <new>

std::atomic<int> big_allocations{0};

void *operator new[](std::size_t n) {
    if (n >= (1u << 20)) big_allocations++;
    void *p = std::malloc(n > 0 ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
