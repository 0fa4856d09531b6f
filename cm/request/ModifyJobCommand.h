// The job modification request (35): one operation, its values and one
// step. The handler finds the step, checks the requester's rights (read
// from the verified requester) and the step's state, changes the central
// manager's copy of the step, answers the tool and forwards the change to
// the step's job-queue daemon (docs/wire-protocol.md, code 35).
//
// Replies: 0 for a success; for a refusal -1, then a second record with the
// codes, the step identifiers (or the user or group a class check refused)
// and, to a peer above 149, the messages; -3 for DYNAMIC_TRACE; none when
// the requester cannot be verified or the operation is out of range.
//
// Locks: global_steppath (read) only for the look-up; then the queues lock,
// then the step's lock (write), both held while the operation runs; a
// wall-clock queue's own lock inside. The forwarding runs with neither held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "cm/core/cm.h"
#include "cm/request/UserCmd.h"
#include "lib/config/ZvModifyParms.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class ZvError;
class cmStep;

// The operation codes of a modification request.
enum ZV_modify_op : int {
    UNUSED_EXECUTION_FACTOR = 0,
    CONSUMABLE_CPUS = 1,
    CONSUMABLE_MEMORY = 2,
    WCLIMIT_ADD_MIN = 3,
    JOB_CLASS = 4,
    ACCOUNT_NO = 5,
    STEP_PREEMPTABLE = 6,
    SYSPRIO = 7,
    HX_SIZE = 8,
    HX_SHAPE = 9,
    HX_CONNECTIVITY = 10,
    HX_BLOCK = 11,
    HX_ROTATE = 12,
    HX_REQUIREMENTS = 13,
    HX_NODE_CONFIGURATION = 14,
    RESOURCES = 15,
    NODE_RESOURCES = 16,
    CLUSTER_OPTION = 17,
    DSTG_RESOURCES = 18,
    HX_PARTITION_TYPE = 19,
    HX_USER_LIST = 20,
    STARTDATE = 21,
    WALL_CLOCK_LIMIT = 22,
    JOB_TRACE = 23,
    DYNAMIC_TRACE = 24,
    MAX_MODIFY_OP = 25,
};

// The keyword the log lines and messages name an operation by; "" for 0,
// 19, 20 and codes out of range.
const char *modifyKeyword(int op);

// The flag bits a forwarded record's operation list carries.
constexpr int MODIFY_EXTERNAL_SCHEDULER = 4096;
constexpr int MODIFY_HARD_LIMIT_CHANGED = 65536;
constexpr int MODIFY_SOFT_LIMIT_CHANGED = 1048576;

// The refusal code of an HX_REQUIREMENTS change without a value, which
// leaves the requirements as they were (docs/wire-protocol.md, code 35).
constexpr int MODIFY_EMPTY_VALUE = -38;

// A limit lengthened by seconds: -1 for a limit of -1 (never given) or above
// 2147483647 (beyond the range), else the sum saturated at 2147483647.
int64_t extend_wall_clock_limit(int64_t limit, int64_t seconds);

class ModifyJobInboundTransaction : public UserCommand {
public:
    ModifyJobInboundTransaction(ZvStream &s, Machine *m);
    // Asks for a negotiation pass when a queue changed.
    ~ModifyJobInboundTransaction() override;

    // The filter of the request-list scans, which this handler does not
    // run itself: marks the step found and refuses one the requester may
    // not change, a finished one and a container step. Takes no lock.
    int check_step(cmStep *step) override;
    void process_step(cmStep *) override {}
    // Sends the refusal reply of ack_vector, step_vector and, to a peer above
    // 149, error_messages; the status is the last send's.
    void send_ack_vector();

    // Lengthen a running step's hard, respectively soft, limit and move its
    // end time, re-filing it in its wall-clock queue unless no_queues; 1 when
    // the limit changed. Expect the queues lock and the step's lock (write).
    int extend_hard_wall_clock_limit(cmStep *step, int64_t seconds, int no_queues)
        REQUIRES(cm::thecm->Queues);
    int extend_soft_wall_clock_limit(cmStep *step, int64_t seconds, int no_queues)
        REQUIRES(cm::thecm->Queues);

    Vector<int> ack_vector;
    Vector<string> step_vector;
    Vector<string> error_messages;

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    // How an operation ended: forwarded or not, or refused with code (a
    // negative value), naming who (the step when empty) and message.
    struct Outcome {
        int code = 0;
        bool forward = true;
        string who;
        string message;
    };
    static Outcome refusal(int code) {
        Outcome o;
        o.code = code;
        return o;
    }
    static Outcome unchanged() {
        Outcome o;
        o.forward = false;
        return o;
    }

    void dynamicTrace();
    // The refusals of the frame, in their order; 0 when the step passes.
    int frameRefusal(cmStep *step, string &message) REQUIRES(cm::thecm->Queues);
    // Carries out the operation. Expects the queues lock and the step's
    // lock (write).
    Outcome apply(cmStep *step) REQUIRES(cm::thecm->Queues);
    Outcome modifyPreemptable(cmStep *step);
    Outcome modifySysprio(cmStep *step) REQUIRES(cm::thecm->Queues);
    Outcome modifyStartdate(cmStep *step) REQUIRES(cm::thecm->Queues);
    Outcome modifyClass(cmStep *step) REQUIRES(cm::thecm->Queues);
    Outcome modifyClusterOption(cmStep *step);
    // The Halvex keywords (cm/request/ModifyHalvex.cpp).
    Outcome modifyHalvex(cmStep *step);
    Outcome modifyConnectivity(cmStep *step);
    // The consumable operations (cm/request/ModifyResources.cpp); the
    // machines' locks are taken inside.
    Outcome modifyConsumable(cmStep *step);
    Outcome modifyStatement(cmStep *step) REQUIRES(cm::thecm->Queues);
    // The refusal one statement entry meets, or null.
    std::unique_ptr<ZvError> checkStatementEntry(cmStep *step, const char *name, uint64_t amount);
    // Lifts the modify hold, re-files the step and tells its daemon.
    void releaseModifyHold(cmStep *step) REQUIRES(cm::thecm->Queues);
    Outcome modifyWallClock(cmStep *step) REQUIRES(cm::thecm->Queues);
    Outcome wallClockIdle(cmStep *step, int64_t hard_add, int64_t soft_add, bool hard, bool soft)
        REQUIRES(cm::thecm->Queues);
    Outcome wallClockRunning(cmStep *step, int64_t hard_add, int64_t soft_add)
        REQUIRES(cm::thecm->Queues);
    // Out of the queues and class trees, change, back in; marks the queues
    // changed. Expects the queues lock and the step's lock (write).
    void requeue(cmStep *step, const std::function<void(cmStep *)> &change)
        REQUIRES(cm::thecm->Queues);
    // The first value as an int, 64-bit int or text; 0 or "" when missing.
    Element *value(int i) const;
    int intValue(int i) const;
    int64_t int64Value(int i) const;
    string textValue(int i) const;
    // The refusal reply for one code.
    void refuse(int code, const string &who, const string &message);
    // Hands the record to the step's job-queue daemon (or its job's map).
    void forward(cmStep *step);

    std::unique_ptr<ZvModifyParms> record;
};
