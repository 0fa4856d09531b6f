// The parameters of a hold or release request (40, type 28, attributes
// 21001 to 21006, docs/wire-protocol.md): the hold type and the lists that
// select the steps. Every list starts empty with a growth increment of 5.
#pragma once

#include "lib/config/CmdParms.h"
#include "lib/sdo/ZV_Type.h"

class ZvHoldParms : public CmdParms {
public:
    // The hold types.
    enum HoldType : int {
        HOLD_USER = 0,
        HOLD_SYSTEM = 1,
        HOLD_RELEASE = 2,
        // Lifts only the move-job hold, for a job-queue daemon's request.
        HOLD_RELEASE_MOVE = 3,
    };

    explicit ZvHoldParms(CmdType type = CMD_FROM_USER);

    ZV_Type sub_type() override { return ZV_HoldParmsType; }
    const char *type_name() const override { return "ZvHoldParms"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    int type;
    Vector<string> user_list;
    Vector<string> host_list;
    Vector<string> step_list;
    Vector<string> job_list;
    string messages;

private:
    static const ZV_Specification ATTRIBUTES[];
};
