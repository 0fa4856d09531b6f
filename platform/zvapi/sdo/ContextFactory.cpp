/*
 * Holds a table of creator functions indexed by type number, in one process-wide factory that
 * Context::allocate_context uses. A type out of range or without a creator yields null.
 */
#include "lib/sdo/ContextFactory.h"

#include "lib/sdo/Context.h"

void ContextFactory::add_context_allocator(ZV_Type type, Allocator allocator) {
    if (type < 0 || type >= ZV_TYPE_LIMIT) return;
    // The release store pairs with the acquire load in allocate, so a thread that sees the creator
    // also sees what was written before it was registered.
    allocators[type].store(allocator, std::memory_order_release);
}

Context *ContextFactory::allocate(ZV_Type type) {
    if (type < 0 || type >= ZV_TYPE_LIMIT) return nullptr;
    Allocator allocator = allocators[type].load(std::memory_order_acquire);
    return allocator != nullptr ? allocator() : nullptr;
}

ContextFactory &context_factory() {
    static ContextFactory factory;
    return factory;
}

Context *Context::allocate_context(ZV_Type type) {
    return context_factory().allocate(type);
}
