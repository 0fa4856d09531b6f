// The parameters of a job modification request (35, type 86, attributes
// 86001 to 86003, docs/wire-protocol.md): the operation list (its first
// element is the operation code; the central manager adds flag bits to the
// first two before it forwards the record), the values (the first carries
// the operation's value, WALL_CLOCK_LIMIT's second the new soft limit) and
// the step list (only its first identifier is used).
#pragma once

#include "lib/config/CmdParms.h"
#include "lib/sdo/ZV_Type.h"

class Element;

class ZvModifyParms : public CmdParms {
public:
    explicit ZvModifyParms(CmdType type = CMD_FROM_USER);
    // Gives back every value element.
    ~ZvModifyParms() override;
    ZvModifyParms(const ZvModifyParms &) = delete;
    ZvModifyParms &operator=(const ZvModifyParms &) = delete;

    ZV_Type sub_type() override { return ZV_ModifyParmsType; }
    const char *type_name() const override { return "ZvModifyParms"; }
    // The operation list, each value as one 86002 attribute, the step list.
    int encode(NetStream &s) override;
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    // Takes a copy of a plain value (int, 64-bit int, text or array of
    // ints); 0 for any other kind.
    int addValue(Element *el);

    Vector<int> operation_list;
    // Owned copies, in arrival order.
    Vector<Element *> value_list;
    Vector<string> step_list;
};
