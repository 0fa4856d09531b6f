// The parameters of the favour requests (docs/wire-protocol.md): favour or
// unfavour users (41, ZvFavoruserParms, type 26, attributes 20001 and
// 20002) or job steps (42, ZvFavorjobParms, type 25, attributes 19001 to
// 19003). Every list starts empty with a growth increment of 5.
#pragma once

#include "lib/config/CmdParms.h"
#include "lib/sdo/ZV_Type.h"

// The request types of both records.
enum FavorType : int {
    FAVOR = 0,
    UNFAVOR = 1,
};

class ZvFavoruserParms : public CmdParms {
public:
    explicit ZvFavoruserParms(CmdType type = CMD_FROM_USER);

    ZV_Type sub_type() override { return ZV_FavoruserParmsType; }
    const char *type_name() const override { return "ZvFavoruserParms"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    int type;
    Vector<string> user_list;

private:
    static const ZV_Specification ATTRIBUTES[];
};

class ZvFavorjobParms : public CmdParms {
public:
    explicit ZvFavorjobParms(CmdType type = CMD_FROM_USER);

    ZV_Type sub_type() override { return ZV_FavorjobParmsType; }
    const char *type_name() const override { return "ZvFavorjobParms"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    int type;
    Vector<string> step_list;
    Vector<string> job_list;

private:
    static const ZV_Specification ATTRIBUTES[];
};
