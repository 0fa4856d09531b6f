// A resource limit of a job step: hard and soft values, -1 for no limit.
// ProcessLimit is the kind the execution side sets on the step's processes;
// the other kind (checkpoint time, step CPU, wall clock) is enforced by the
// daemons themselves.
#pragma once

#include <cstdint>

#include "lib/sdo/Context.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/String.h"

class AttributeBuffer;

class ZvLimit : public Context {
public:
    enum resource_t : int {
        LIMIT_CPU = 0,
        LIMIT_FILE = 1,
        LIMIT_DATA = 2,
        LIMIT_STACK = 3,
        LIMIT_CORE = 4,
        LIMIT_RSS = 5,
        LIMIT_AS = 6,
        LIMIT_NPROC = 10,
        LIMIT_MEMLOCK = 11,
        LIMIT_LOCKS = 12,
        LIMIT_NOFILE = 13,
        LIMIT_TASK_CPU = 17,
        LIMIT_WALL_CLOCK = 18,
        LIMIT_CKPT_TIME = 19,
    };

    explicit ZvLimit(resource_t r) : _resource(r), _hard(-1), _soft(-1) {
        attribute_list = ATTRIBUTES;
    }

    ZV_Type sub_type() override { return ZV_LimitType; }
    const char *type_name() const override { return "ZvLimit"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    // What fetch gives, written without an element.
    int write_variable(NetStream &s, ZV_Specification spec) override;
    // The element form Element::route writes (its type, its attributes, the
    // end marker), gathered into out.
    int writeForm(AttributeBuffer &out);
    int do_insert(ZV_Specification spec, Element *el) override;

    resource_t resource() const { return _resource; }
    int64_t hard() const { return _hard; }
    void hard(int64_t v) { _hard = v; }
    int64_t soft() const { return _soft; }
    void soft(int64_t v) { _soft = v; }
    // The resource's name as the job command file spells it, and the unit
    // its values count in (empty for counts of things). Made from the
    // resource, which never changes, so a step's fifteen limits keep no
    // texts of their own.
    const char *nameLabel() const;
    const char *unitsLabel() const;

private:
    template <class Out>
    int writeField(Out &out, ZV_Specification spec);

    static const ZV_Specification ATTRIBUTES[];

    resource_t _resource;
    int64_t _hard;
    int64_t _soft;
};

class ProcessLimit : public ZvLimit {
public:
    explicit ProcessLimit(resource_t r) : ZvLimit(r) {}
    ZV_Type sub_type() override { return ZV_ProcessLimitType; }
    const char *type_name() const override { return "ProcessLimit"; }
};
