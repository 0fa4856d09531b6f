// The processor cores of one machine.
#pragma once

#include "lib/sdo/Context.h"

class PCoreManager : public Context {
public:
    PCoreManager() {}
    ~PCoreManager() override {}

    ZV_Type sub_type() override { return ZV_PCoreManagerType; }
    using Context::type_name;
    const char *type_name() const override { return "PCoreManager"; }

    typedef PCoreManager *(*Allocator)();
    static void registerAlloc(Allocator fcn);
    static PCoreManager *createNew();
};
