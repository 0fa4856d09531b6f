// Making a query object: a ZvError the library throws is explained and
// ends the tool with 1, no memory with 7315-010.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>

#include "commands/zvq/ZvqHelpers.h"
#include "lib/fwork/ZvError.h"

template <class Query>
std::unique_ptr<Query> makeQuery() {
    try {
        return std::make_unique<Query>();
    } catch (ZvError *e) {
        e->explain(1);
        delete e;
        std::exit(1);
    } catch (const std::bad_alloc &) {
        OutOfMemory();
    }
}
