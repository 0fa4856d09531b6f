// Bodies: platform/zvapi/job/CkptUpdateData.cpp.
// The progress records of a step's checkpoint (CkptUpdateData, type 84) and
// of a migration of its tasks (MigrateUpdateData, type 216), sent to the
// central manager by a step's job-queue daemon (93, 239) and by the central
// manager to it (239). processData hands the record to the operation of its
// event, which a receiver replaces for what it does with the step. The wire
// form is in docs/wire-protocol.md ("Checkpoint and migration records").
#pragma once

#include <cstdint>

#include "lib/sdo/Context.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class NetStream;
class Step;

class CkptUpdateData : public Context {
public:
    enum ckpt_event_t : int {
        CKPT_START = 0,
        CKPT_END = 1,
        CKPT_START_FAIL = 2,
        CKPT_REQUEST = 3,
    };

    ZV_Type sub_type() override { return ZV_CkptUpdateType; }
    const char *type_name() const override { return "CkptUpdateData"; }
    // The record's form on s, in the stream's direction; 1 on success.
    int routeFastPath(NetStream &s) override;

    // The operation of the record's event on step; -1 for an event of no
    // kind.
    int processData(Step *step);
    // Each logs the event and answers 0.
    virtual int processCkptStart(Step *step);
    virtual int processCkptEnd(Step *step);
    virtual int processCkptStartFail(Step *) { return 0; }
    virtual int requestCkpt(Step *) { return 1; }

    string step_id;
    int event = CKPT_START;
    int64_t ckptStartTime = 0;
    int64_t ckptEndTime = 0;
};

class MigrateUpdateData : public Context {
public:
    enum event_code_t : int {
        MIGRATE_READY = 0,
        MIGRATE_PAUSED = 1,
        MIGRATE_END = 2,
        MIGRATE_MESSAGE = 3,
        MIGRATE_VERIFY = 4,
    };
    enum update_origin_t : int {
        UPDATE_FROM_CM = 0,
        UPDATE_FROM_STARTD = 1,
        UPDATE_FROM_SCHEDD = 2,
        UPDATE_FROM_MASTER = 3,
    };
    enum migrate_ret_code_t : int {
        MIGRATE_OK = 0,
        MIGRATE_FAILED = 1,
        MIGRATE_FAILED_VACATE_JOB = 2,
    };

    MigrateUpdateData() : host_results(0, 5) {}

    ZV_Type sub_type() override { return ZV_MigrateUpdateType; }
    const char *type_name() const override { return "MigrateUpdateData"; }
    int routeFastPath(NetStream &s) override;

    // The operation of the record's event on step; -1 for an event of no
    // kind.
    int processData(Step *step);
    virtual void abortMigration(Step *) {}
    // Logs the end and answers 0.
    virtual int processMigrateEnd(Step *step);
    virtual int processMigrateMessage(Step *) { return 0; }
    virtual int processMigrateReady(Step *) { return 0; }
    virtual int processMigratePaused(Step *) { return 0; }
    virtual int processMigrateVerify(Step *) { return 0; }

    string step_id;
    int event_code = MIGRATE_READY;
    int update_origin = UPDATE_FROM_CM;
    int migrate_ret_code = MIGRATE_OK;
    int64_t migrateStartTime = 0;
    int64_t migrateEndTime = 0;
    // One per migrated host, in the order of the step's migrate-from hosts:
    // 0 moved.
    Vector<int> host_results;
    string message;
};
