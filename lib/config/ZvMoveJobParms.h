// The parameters of a move-job request (118): the job to move and the
// cluster to move it to. A request forwarded from another cluster keeps that
// cluster's parameters in remote_cmd_parms, to answer its requester.
#pragma once

#include "lib/config/CmdParms.h"
#include "lib/sdo/ZV_Type.h"

class ZvMoveJobParms : public CmdParms {
public:
    explicit ZvMoveJobParms(CmdType type = CMD_FROM_CM);

    ZV_Type sub_type() override { return ZV_MoveJobParmsType; }
    const char *type_name() const override { return "ZvMoveJobParms"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    string job_id;
    string cluster_name;

private:
    static const ZV_Specification ATTRIBUTES[];
};
