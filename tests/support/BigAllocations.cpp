#include "tests/support/BigAllocations.h"

#include <cstdlib>
#include <new>

std::atomic<int> big_allocations{0};
std::atomic<bool> array_counting{false};
std::atomic<long long> arrays{0};
std::atomic<long long> array_bytes{0};
std::atomic<long long> last_array{0};

void *operator new[](std::size_t n) {
    if (n >= (1u << 20)) big_allocations++;
    if (array_counting.load()) {
        arrays++;
        array_bytes += static_cast<long long>(n);
        last_array = static_cast<long long>(n);
    }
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
