// Counts array allocations: those of a megabyte or more always, so a test
// can tell that a refused count or length allocated nothing; every one, with
// its bytes, while array_counting is on. A test program that reads a counter
// gets the counting operator new[] with it.
#pragma once

#include <atomic>

extern std::atomic<int> big_allocations;

extern std::atomic<bool> array_counting;
extern std::atomic<long long> arrays;       // counted arrays
extern std::atomic<long long> array_bytes;  // their bytes
extern std::atomic<long long> last_array;   // the bytes of the last one
