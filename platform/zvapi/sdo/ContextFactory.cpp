#include "lib/sdo/ContextFactory.h"

#include "lib/sdo/Context.h"

void ContextFactory::add_context_allocator(ZV_Type type, Allocator allocator) {
    lock.p();
    allocators[type] = allocator;
    lock.v();
}

Context *ContextFactory::allocate(ZV_Type type) {
    Allocator allocator = nullptr;
    lock.pr();
    auto it = allocators.find(type);
    if (it != allocators.end()) allocator = it->second;
    lock.v();
    return allocator != nullptr ? allocator() : nullptr;
}

ContextFactory &context_factory() {
    static ContextFactory factory;
    return factory;
}

Context *Context::allocate_context(ZV_Type type) {
    return context_factory().allocate(type);
}
