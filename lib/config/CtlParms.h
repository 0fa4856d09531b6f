// Bodies: platform/zvapi/config/CtlParms.cpp.
// The parameters of a machine control notice (16): what the machine's
// daemons did, and to which classes. The sender's credential travels in the
// common part's encryption data.
#pragma once

#include "lib/config/CmdParms.h"
#include "lib/sdo/ZV_Type.h"

class CtlParms : public CmdParms {
public:
    // The class name that stands for every class of the machine.
    static constexpr const char *ALL_CLASSES = "azavazudes";

    explicit CtlParms(CmdType type = CMD_FROM_STARTD);

    ZV_Type sub_type() override { return ZV_CtlParmsType; }
    const char *type_name() const override { return "CtlParms"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    int commandtype;
    Vector<string> commandlist;

private:
    static const ZV_Specification ATTRIBUTES[];
};
