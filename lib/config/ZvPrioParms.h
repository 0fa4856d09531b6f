// The parameters of a priority request (38, type 42, attributes 27001 to
// 27004, docs/wire-protocol.md): set or adjust the user priority of the
// steps the lists name. Every list starts empty with a growth increment of 5.
#pragma once

#include "lib/config/CmdParms.h"
#include "lib/sdo/ZV_Type.h"

class ZvPrioParms : public CmdParms {
public:
    enum PrioType : int {
        PRIO_SET = 0,
        // Adds the value, which may be negative, to the present priority.
        PRIO_ADJUST = 1,
    };

    explicit ZvPrioParms(CmdType type = CMD_FROM_USER);

    ZV_Type sub_type() override { return ZV_PrioParmsType; }
    const char *type_name() const override { return "ZvPrioParms"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    int type;
    int value;
    Vector<string> step_list;
    Vector<string> job_list;

private:
    static const ZV_Specification ATTRIBUTES[];
};
