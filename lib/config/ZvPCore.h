// One processor core of a machine.
#pragma once

#include "lib/sdo/Context.h"

class ZvPCore : public Context {
public:
    ZvPCore() {}
    ~ZvPCore() override {}

    ZV_Type sub_type() override { return ZV_PCoreType; }
    using Context::type_name;
    const char *type_name() const override { return "ZvPCore"; }

    typedef ZvPCore *(*Allocator)();
    static void registerAlloc(Allocator fcn);
    static ZvPCore *createNew();
};
