// Bodies: platform/zvapi/job/ZvResourceReq.cpp.
// A task's requirement of a consumable resource. Its scheduling state is kept
// per multi-placement level: set_mpl_id selects the level that setState and
// state then address.
#pragma once

#include <cstdint>

#include "lib/sdo/Context.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class ZvResourceReq : public Context {
public:
    enum _req_state : int {
        notSchedulingBy = 0,
        hasEnough = 1,
        notEnough = 2,
        unknown = 3,
    };

    ZvResourceReq(const char *name, uint64_t amount) : _name(name), _amount(amount), _mpl_id(0) {
        attribute_list = ATTRIBUTES;
    }
    const char *type_name() const override { return "ZvResourceReq"; }

    // The form a job-queue daemon hands a requirement in with: its name and
    // amount.
    ZV_Type sub_type() override { return ZV_ResourceReqType; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    const string &name() const { return _name; }
    uint64_t amount() const { return _amount; }
    void amount(uint64_t a) { _amount = a; }

    // A level not addressed before starts as notSchedulingBy. A negative
    // level is refused and the selected one stays.
    void set_mpl_id(int id);
    int mpl_id() const { return _mpl_id; }
    // Whether the cluster has a floating resource of this name
    // (FLOATING_RESOURCES).
    bool isFloatingResource() const;
    void setState(_req_state state) { _req_states[_mpl_id] = state; }
    _req_state state() { return _req_states[_mpl_id]; }
    // Every level back to notSchedulingBy, before a new placement.
    void initializeState() {
        for (int i = 0; i < _req_states.size(); i++) _req_states[i] = notSchedulingBy;
    }

private:
    static const ZV_Specification ATTRIBUTES[];

    string _name;
    uint64_t _amount;
    int _mpl_id;
    SimpleVector<_req_state> _req_states;
};
