// Counts array allocations of a megabyte or more, so a test can tell that a
// refused count or length allocated nothing. A test program that reads the
// counter gets the counting operator new[] with it.
#pragma once

#include <atomic>

extern std::atomic<int> big_allocations;
