// Creates contexts by object type, so a reader can make the object a stream
// announces. Programs install the creators of their own classes at start-up.
#pragma once

#include <map>

#include "lib/sdo/ZV_Type.h"
#include "lib/thread/Semaphore.h"

class Context;

class ContextFactory {
public:
    typedef Context *(*Allocator)();

    // Replaces any creator installed for the type before.
    void add_context_allocator(ZV_Type type, Allocator allocator);
    // A new object, or null when no creator is installed for the type.
    Context *allocate(ZV_Type type);

private:
    // allocators is read under lock (shared) and changed under it (write).
    Semaphore lock;
    std::map<int, Allocator> allocators;
};

// The process's one factory.
ContextFactory &context_factory();
