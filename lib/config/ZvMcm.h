// One multi-chip module of a machine.
#pragma once

#include "lib/sdo/Context.h"

class ZvMcm : public Context {
public:
    ZvMcm() {}
    ~ZvMcm() override {}

    ZV_Type sub_type() override { return ZV_McmType; }
    using Context::type_name;
    const char *type_name() const override { return "ZvMcm"; }

    typedef ZvMcm *(*Allocator)();
    static void registerAlloc(Allocator fcn);
    static ZvMcm *createNew();
};
