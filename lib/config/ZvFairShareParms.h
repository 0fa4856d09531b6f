// Bodies: platform/zvapi/config/ZvFairShareParms.cpp.
// The parameters of a fair-share order (155): save the central manager's
// fair-share data to a file (operation 1), or restore it from a file or
// reset it (operation 0: a restore names the file, a reset none).
#pragma once

#include "lib/config/CmdParms.h"
#include "lib/sdo/ZV_Type.h"

class ZvFairShareParms : public CmdParms {
public:
    enum operation_t : int { FAIR_SHARE_RESTORE_OR_RESET = 0, FAIR_SHARE_SAVE_TO_FILE = 1 };

    explicit ZvFairShareParms(CmdType type = CMD_FROM_USER);

    ZV_Type sub_type() override { return ZV_FairShareParmsType; }
    const char *type_name() const override { return "ZvFairShareParms"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;
    // The operation, directory and file to the log (DBG_FAIRSHARE).
    void printData() const;

    int operation = FAIR_SHARE_RESTORE_OR_RESET;
    string savedir;
    string savefile;

private:
    static const ZV_Specification ATTRIBUTES[];
};
