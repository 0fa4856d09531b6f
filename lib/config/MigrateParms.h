// Bodies: platform/zvapi/config/MigrateParms.cpp.
// The parameters of a migration order (238, type 249): the step, what to do
// with it, the hosts its tasks move from and to (index-aligned) and the
// reservation whose machines they move to. A tool's order reaches the
// central manager; the job-queue daemon's orders reach a master. Wire form:
// docs/wire-protocol.md, code 238.
#pragma once

#include "lib/config/CmdParms.h"
#include "lib/sdo/ZV_Type.h"

class MigrateParms : public CmdParms {
public:
    enum migrate_type : int {
        MIGRATE_START = 0,
        MIGRATE_ABORT = 1,
        MIGRATE_RESUME = 2,
    };
    enum MigrateMessageOption_t : int {
        MIGRATE_MESSAGE_NONE = 0,
        MIGRATE_MESSAGE_VERBOSE = 1,
    };

    explicit MigrateParms(CmdType type = CMD_FROM_USER);

    ZV_Type sub_type() override { return ZV_MigrateParmsType; }
    const char *type_name() const override { return "MigrateParms"; }
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    // The type's name for the log.
    const char *migrateTypeName() const;

    string stepId;
    int migrateType = MIGRATE_START;
    string quorvexJobId;
    string requestingMachine;
    int messageOption = MIGRATE_MESSAGE_NONE;
    Vector<string> fromHostList;
    Vector<string> toHostList;
    string reservationId;

private:
    static const ZV_Specification ATTRIBUTES[];
};
