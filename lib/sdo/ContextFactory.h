// Creates contexts by object type, so a reader can make the object a stream
// announces. Programs install the creators of their own classes at start-up.
#pragma once

#include <array>
#include <atomic>

#include "lib/sdo/ZV_Type.h"

class Context;

// One past the largest type number.
inline constexpr int ZV_TYPE_LIMIT = [] {
    int limit = 0;
#define ZV_TYPE(name, number) limit = (number) >= limit ? (number) + 1 : limit;
#include "lib/sdo/ZV_Type.def"
#undef ZV_TYPE
    return limit;
}();

class ContextFactory {
public:
    typedef Context *(*Allocator)();

    // Replaces any creator installed for the type before. A number below 0
    // or from ZV_TYPE_LIMIT on takes none.
    void add_context_allocator(ZV_Type type, Allocator allocator);
    // A new object, or null when no creator is installed for the type.
    Context *allocate(ZV_Type type);

private:
    // A reader makes an object for each job and step it reads: the creator
    // is looked up with no lock, by the type's number.
    std::array<std::atomic<Allocator>, ZV_TYPE_LIMIT> allocators{};
};

// The process's one factory.
ContextFactory &context_factory();
