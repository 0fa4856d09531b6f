/*
 * Carries out one modification request against one step, from decoding the record to answering the
 * tool and passing the change on to the schedd. act drives it: frameRefusal makes the checks that
 * precede any change, apply makes the change, and both run under the queues lock and then the
 * step's write lock. A refusal is answered with -1 and vectors of codes, step ids and messages, a
 * success with a single 0. The dynamic trace operation uses no step and branches off before the
 * lookup. The methods share the decoded record and the members filled from it, so they depend on
 * the order in act.
 */
#include "cm/request/ModifyJobCommand.h"

#include <utility>

#include "cm/daemon/ModifyJobOrder.h"
#include "cm/daemon/SendJobMap.h"
#include "cm/machine/cmMachine.h"
#include "cm/request/StepRequeue.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/thread/LockTrace.h"

namespace {

// Labels the queues lock calls; FUNCTION below labels the references and most log lines.
const char *const CALLER = "ModifyCommand::do_command";
const char *const FUNCTION = "ModifyJobInboundTransaction::do_command";
// The first protocol version whose tools read the message list.
constexpr int MESSAGES_VERSION = 150;

// Indexed by operation number, so the order must follow the operation constants: entry 4 is
// JOB_CLASS. Empty strings hold the places of numbers without a keyword to print.
const char *const KEYWORDS[MAX_MODIFY_OP] = {
    "",
    "CONSUMABLE_CPUS",
    "CONSUMABLE_MEMORY",
    "WCLIMIT_ADD_MIN",
    "JOB_CLASS",
    "ACCOUNT_NO",
    "PREEMPTABLE",
    "SYSPRIO",
    "HX_SIZE",
    "HX_SHAPE",
    "HX_CONNECTIVITY",
    "HX_BLOCK",
    "HX_ROTATE",
    "HX_REQUIREMENTS",
    "HX_NODE_CONFIGURATION",
    "RESOURCES",
    "NODE_RESOURCES",
    "CLUSTER_OPTION",
    "DSTG_RESOURCES",
    "",
    "",
    "STARTDATE",
    "WALL_CLOCK_LIMIT",
    "JOB_TRACE",
    "",
};

// A step in one of these states refuses every operation that reaches the check, including those
// otherwise allowed in any state. check_step keeps a list of its own that differs: it has
// STATE_NOTRUN but not STATE_COMPLETE_PENDING, for example.
bool isTerminating(StepState s) {
    switch (s) {
        case STATE_COMPLETE_PENDING:
        case STATE_REMOVE_PENDING:
        case STATE_COMPLETED:
        case STATE_REMOVED:
        case STATE_CANCELED:
        case STATE_TERMINATED:
            return true;
        default:
            return false;
    }
}

// The states a wall-clock change treats as running.
bool isWallClockRunning(StepState s) {
    switch (s) {
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_RUNNING:
        case STATE_PREEMPTED:
        case STATE_PREEMPT_PENDING:
        case STATE_RESUME_PENDING:
            return true;
        default:
            return false;
    }
}

// For these operations owning the step is not enough; frameRefusal demands the administrator's
// right.
bool needsAdministrator(int op) {
    return op == WCLIMIT_ADD_MIN || op == STEP_PREEMPTABLE || op == SYSPRIO || op == STARTDATE ||
           op == WALL_CLOCK_LIMIT;
}

// Relies on the Halvex operations having consecutive numbers from HX_SIZE to
// HX_NODE_CONFIGURATION; one numbered outside that range would miss the check for a Halvex step.
bool isHalvexOp(int op) {
    return op >= HX_SIZE && op <= HX_NODE_CONFIGURATION;
}

// The operations a scale-across step refuses and a step with processor
// affinity refuses while it runs (the consumable ones).
bool checksScaleAcross(int op) {
    switch (op) {
        case CONSUMABLE_CPUS:
        case CONSUMABLE_MEMORY:
        case WCLIMIT_ADD_MIN:
        case ACCOUNT_NO:
        case STEP_PREEMPTABLE:
        case RESOURCES:
        case NODE_RESOURCES:
        case WALL_CLOCK_LIMIT:
            return true;
        default:
            return false;
    }
}

}  // namespace

// A number outside the table gives an empty string, so the result can go straight into a log line.
const char *modifyKeyword(int op) {
    return op >= 0 && op < MAX_MODIFY_OP ? KEYWORDS[op] : "";
}

ModifyJobInboundTransaction::ModifyJobInboundTransaction(ZvStream &s, Machine *m)
    : UserCommand(s, m), ack_vector(0, 5), step_vector(0, 5), error_messages(0, 5) {}

ModifyJobInboundTransaction::~ModifyJobInboundTransaction() {
    // The negotiator is tapped when the transaction ends, whatever became of the request, provided
    // the central manager object exists.
    if (cm::thecm != nullptr) cm::thecm->tapNegotiatorThread();
}

int ModifyJobInboundTransaction::readRequest() {
    record = std::make_unique<ZvModifyParms>(CmdParms::CMD_FROM_USER);
    dprintfx(DBG_ALWAYS, "Got Modify command\n");
    dprintfx(DBG_TRANSACTION, "@@@ ModifyJob\n");
    // Switches the stream to reading before the record is routed; the answers later switch it back
    // with encode().
    stream->decode();
    Element *e = record.get();
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS, "Error found processing Modify command\n");
    return 1;
}

Element *ModifyJobInboundTransaction::value(int i) const {
    // An index past the end gives null, which the typed readers below turn into 0 or an empty
    // string. They cannot tell a missing value from a 0 that was sent, so an operation to which
    // that matters must test for it.
    return i < CmdElemList.size() ? CmdElemList[i] : nullptr;
}

int ModifyJobInboundTransaction::intValue(int i) const {
    Element *e = value(i);
    return e != nullptr ? e->to_int() : 0;
}

int64_t ModifyJobInboundTransaction::int64Value(int i) const {
    Element *e = value(i);
    return e != nullptr ? e->to_int64() : 0;
}

string ModifyJobInboundTransaction::textValue(int i) const {
    string text;
    Element *e = value(i);
    if (e != nullptr) e->to_string(text);
    return text;
}

void ModifyJobInboundTransaction::act() {
    if (!initialize_for_usercommand(record.get())) {
        dprintfx(DBG_ALWAYS, "Error found processing Modify command\n");
        record.reset();
        return;
    }
    // Only the first operation of the record counts. An empty list gives 0, which the range test
    // below rejects.
    CmdT = record->operation_list.size() > 0 ? record->operation_list[0] : 0;
    // As an unsigned number a negative operation becomes very large: -1 turns into 4294967295 and
    // fails the test against 24.
    const auto op = static_cast<unsigned>(CmdT);
    if (op < 1 || op > 24 || CmdT == HX_PARTITION_TYPE || CmdT == HX_USER_LIST) {
        dprintfx(DBG_ALWAYS, "Unknown modify command type\n");
        record.reset();
        return;
    }
    CmdElemList.clear();
    // Copies the record's element pointers, so values must be read before the record is reset or
    // handed to an order.
    for (int i = 0; i < record->value_list.size(); i++) CmdElemList.insert(record->value_list[i]);
    if (CmdT == DYNAMIC_TRACE) return dynamicTrace();

    CmdStepList = record->step_list;
    // Only the first step of the list is modified. An empty list leaves an empty id, which takes
    // the same lookup as any other and is answered with -15 when nothing is found.
    const string id = CmdStepList.size() > 0 ? CmdStepList[0] : string();
    dprintfx(DBG_ALWAYS, "User %s requested to modify step %s\n", CmdUser.c_str(), id.c_str());
    cmStep *step = nullptr;
    string key = id;
    ZV_GLOBAL_STEPPATH_FIND(step = cm::thecm->global_steppath.find_r(&key));
    if (step == nullptr) {
        dprintfx(DBG_ALWAYS, "Step %s does not exist\n", id.c_str());
        return refuse(-15, id, string());
    }
    // The requester is the verified one, never the record's own words.
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "User %s requested to modify %s of step %s\n",
             CmdUser.c_str(), modifyKeyword(CmdT), step->id());

    // The queues lock comes before the step's lock; taking them the other way round elsewhere
    // could deadlock with this.
    cm::thecm->lockQueues(CALLER);
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    string message;
    Outcome done;
    // apply runs only if the checks found nothing, and it may still refuse with a code, message
    // and step name of its own.
    int code = frameRefusal(step, message);
    if (code == 0) {
        done = apply(step);
        code = done.code;
        message = done.message;
    }
    if (code != 0) {
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        cm::thecm->unlockQueues(CALLER);
        // The name is copied while the step is still referenced, because the step may be gone
        // after rel_ref. The answer goes out after both locks are released, so a slow tool does
        // not hold them up.
        const string who = done.who.empty() ? string(step->id()) : done.who;
        step->rel_ref(FUNCTION);
        return refuse(code, who, message);
    }
    // Success is reported before anything goes to the schedd: a 0 means that the change is made
    // here, not that the schedd has it. A failed send is kept in errorCode and does not stop the
    // forwarding.
    errorCode = send_ack(0) > 0;
    cm::thecm->unlockQueues(CALLER);
    cmJob *job = step->cm_job;
    if (job == nullptr) ZVEXCEPT("Assertion failed: cm_job != __null (%s)", FUNCTION);
    // Taken while the step is still locked, this reference keeps the job alive through forward and
    // refreshQueryCopy, which run without the lock.
    job->get_ref(FUNCTION);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    if (done.forward) forward(step);
    step->refreshQueryCopy();
    job->rel_ref(FUNCTION);
    step->rel_ref(FUNCTION);
    // Does nothing if forward has already moved the record into an order.
    record.reset();
    if (cm::thecm->inbound_updated_queue == 1) {
        dprintfx(DBG_ALWAYS, "Tapping the negotiator thread.\n");
        cm::thecm->tapNegotiatorThread();
    }
}

void ModifyJobInboundTransaction::dynamicTrace() {
    // A trace window costs every daemon's log: administrators only.
    if (!isAdministrator(CmdUser)) {
        dprintfx(DBG_DETAIL, "User %s is not a ZV administrator.\n", CmdUser.c_str());
        dprintfx(DBG_ALWAYS, "User %s cannot change the dynamic trace\n", CmdUser.c_str());
        // No step is involved, so the answer pairs -13 with an empty step id.
        return refuse(-13, string(), string());
    }
    int start = 0, duration = 0;
    Element *e = value(0);
    // Anything but an array leaves start and duration at 0, and an array with one item sets the
    // start alone.
    if (e != nullptr && e->type() == ZV_ArrayType) {
        auto *list = static_cast<ArrayElement *>(e);
        if (list->count() > 0) start = list->item(0)->to_int();
        if (list->count() > 1) duration = list->item(1)->to_int();
    }
    dprintfx(DBG_ALWAYS, "5U0 dynamic trace here\n");
    dprintfx(DBG_ALWAYS, "5U0 dynamic trace start time %d, duration %d\n", start, duration);
    RASModule *ras = RASModule::getDefRASModule();
    ras->setStartTime(start);
    // The end is start plus duration: 100 and 60 give 160. The cast makes the addition in time_t
    // rather than int.
    ras->setEndTime(static_cast<time_t>(start) + duration);
    stream->encode();
    // A trace request has an acknowledgement of its own, -3, distinct from the 0 for a modified
    // step and the -1 that opens a refusal.
    int ack = -3;
    if (!(stream->route(ack) > 0 && stream->endofrecord(TRUE))) {
        dprintfx(DBG_ALWAYS, "Modify Dynamic Trace: Cannot send ack(-3) to zvmodify command.\n");
        errorCode = 0;
    }
    record.reset();
}

// Returns 0 if the change may go on, otherwise the code of the first check that fails, so the
// order decides what the user sees: an ordinary step's owner asking for SYSPRIO after it completed
// gets -13, not -20. Only the two data stage refusals fill message; the others just log their
// reason.
int ModifyJobInboundTransaction::frameRefusal(cmStep *step, string &message) {
    const int op = CmdT;
    StepVars &vars = step->stepVars();
    // This test and the next mirror each other: a data stage step takes DSTG_RESOURCES but not
    // RESOURCES, and any other step the reverse.
    if (vars.dstgStep() && op == RESOURCES) {
        dprintfToBuf(message, 40, 45,
                     "%1$s: 7315-213 Cannot modify the %2$s keyword for data stage step %3$s.\n",
                     dprintf_command(), "resources", step->id());
        return -28;
    }
    if (!vars.dstgStep() && op == DSTG_RESOURCES) {
        dprintfToBuf(message, 40, 46,
                     "%1$s: 7316-214 Cannot modify the \"dstg_resources\" keyword for step %2$s.\n",
                     dprintf_command(), step->id());
        return -28;
    }
    if (vars.scaleAcross() && step->isTopDog()) {
        dprintfx(DBG_ALWAYS, "Can not modify scale-across top dog %s.\n", step->id());
        return -32;
    }
    if (step->isContainerStep()) {
        dprintfx(DBG_ALWAYS, "Can not modify container step %s.\n", step->id());
        return -23;
    }

    const int right = check_permission(CmdUser, step);
    const bool admin_op = needsAdministrator(op);
    // A right of 2 is the administrator's and 0 is none. Any other right suffices for operations
    // such as JOB_CLASS but not for those reserved to administrators.
    if (admin_op ? right != 2 : right == 0) {
        if (admin_op)
            dprintfx(DBG_DETAIL, "User %s is not a ZV administrator.\n", CmdUser.c_str());
        else
            dprintfx(DBG_DETAIL, "User %s is not the step owner.\n", CmdUser.c_str());
        dprintfx(DBG_ALWAYS, "User %s cannot change %s of step %s\n", CmdUser.c_str(),
                 modifyKeyword(op), step->id());
        return admin_op ? -13 : -14;
    }
    dprintfx(DBG_DETAIL, "%s: Passed permission check.\n", FUNCTION);

    if (isTerminating(step->state())) {
        dprintfx(DBG_DETAIL, "Step %s is in a terminating state.\n", step->id());
        return -20;
    }
    // Three groups: the first operations pass in any state that is not terminating, the wall-clock
    // ones need a running-like or idle-like step (-16), and the rest need an idle-like step (-12).
    switch (op) {
        case CONSUMABLE_CPUS:
        case CONSUMABLE_MEMORY:
        case STEP_PREEMPTABLE:
        case SYSPRIO:
        case JOB_TRACE:
            break;
        case WCLIMIT_ADD_MIN:
        case WALL_CLOCK_LIMIT:
            if (isWallClockRunning(step->state())) {
                dprintfx(DBG_DETAIL, "Step %s is in a running-like state.\n", step->id());
            } else if (step->isIdleLike()) {
                dprintfx(DBG_DETAIL, "Step %s is in a idle-like state.\n", step->id());
            } else {
                dprintfx(DBG_DETAIL, "Step %s is in a neither running-like nor idle-like state.\n",
                         step->id());
                return -16;
            }
            break;
        default:
            if (!step->isIdleLike()) {
                dprintfx(DBG_DETAIL, "Step %s is not in an idle-like state.\n", step->id());
                return -12;
            }
    }

    if (checksScaleAcross(op)) {
        // Consumables of a running step are fixed once affinity is in play, and either side is
        // enough: a request by the step or support on its machine. A step without a machine counts
        // as RSET_NONE on that side.
        if (step->isRunningLike() && (op == CONSUMABLE_CPUS || op == CONSUMABLE_MEMORY)) {
            const RSetSupportType wanted = step->rsetReq().type;
            const RSetSupportType offered =
                step->cm_machine != nullptr ? step->cm_machine->get_rset_support_type() : RSET_NONE;
            dprintfx(DBG_ALWAYS, "RSet in step %d.\n", static_cast<int>(wanted));
            dprintfx(DBG_ALWAYS, "RSet in machine %d.\n", static_cast<int>(offered));
            if (wanted != RSET_NONE || offered != RSET_NONE) {
                dprintfx(DBG_ALWAYS, "Affinity is not supported.\n");
                dprintfx(DBG_ALWAYS, "This attribute can not be modified for affinity step %s\n",
                         step->id());
                return -37;
            }
        }
        // Unlike the affinity test, this one applies whatever the state of the step.
        if (vars.scaleAcross()) {
            dprintfx(DBG_ALWAYS, "This attribute can not be modified for scale across step %s\n",
                     step->id());
            return -31;
        }
    }
    if (isHalvexOp(op) && step->mode() != Step::HALVEX) {
        dprintfx(DBG_ALWAYS, "Halvex job attributes can not be modified for non halvex step %s\n",
                 step->id());
        return -23;
    }
    dprintfx(DBG_DETAIL, "%s: Passed step state check.\n", FUNCTION);
    // HX_SIZE, HX_SHAPE and HX_BLOCK are left out because they replace the named block, which
    // makes them the way out of this refusal.
    if ((op == HX_CONNECTIVITY || op == HX_ROTATE || op == HX_REQUIREMENTS ||
         op == HX_NODE_CONFIGURATION) &&
        !vars.hxBlock().empty()) {
        dprintfx(DBG_ALWAYS,
                 "Halvex job attributes HX_CONNECTIVITY, HX_ROTATE, HX_NODE_CONFIGURATION or "
                 "HX_REQUIREMENTS can not be modified for step %s because HX_BLOCK is set.\n",
                 step->id());
        return -27;
    }
    return 0;
}

// Codes and step ids are inserted in pairs, so the same index in both vectors belongs together. A
// message is added only if there is one, so that vector may be shorter.
void ModifyJobInboundTransaction::refuse(int code, const string &who, const string &message) {
    ack_vector.insert(code);
    step_vector.insert(who);
    if (!message.empty()) {
        error_messages.insert(message);
        dprintfx(DBG_ALWAYS, "%s", withoutFinalNewline(message.c_str()).c_str());
    }
    send_ack_vector();
    record.reset();
}

// The tool must read in this order: the -1 as a record of its own, then codes, step ids and, for
// newer tools, messages, closed by a second end of record. The first failed send ends the answer
// and leaves errorCode false.
void ModifyJobInboundTransaction::send_ack_vector() {
    stream->encode();
    int ack = -1;
    errorCode = stream->route(ack) > 0 && stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "ModifyJob: Cannot send ack(-1) to zvmodify command.\n");
        return;
    }
    ArrayElement codes(ZV_IntegerType);
    for (int i = 0; i < ack_vector.size(); i++) codes.append(Element::allocate_int(ack_vector[i]));
    errorCode = Element::route(*stream, &codes);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "ModifyJob: Cannot send vector of acks to zvmodify command.\n");
        return;
    }
    Element *ids = Element::allocate_array(ZV_StringType, step_vector);
    errorCode = Element::route(*stream, ids);
    // Freed before errorCode is tested, so the early return does not leak the array.
    ids->deallocate();
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "ModifyJob: Cannot send vector of stepids to zvmodify command.\n");
        return;
    }
    // A tool of version 149 gets two vectors; from 150 on it gets a third, even when that is
    // empty. An older tool would not expect the extra data.
    if (remoteVersion() >= MESSAGES_VERSION) {
        Element *texts = Element::allocate_array(ZV_StringType, error_messages);
        errorCode = Element::route(*stream, texts);
        texts->deallocate();
        if (!errorCode) {
            dprintfx(DBG_ALWAYS,
                     "ModifyJob: Cannot send vector of error messages to zvmodify command.\n");
            return;
        }
    }
    errorCode = stream->endofrecord(TRUE);
    if (!errorCode) dprintfx(DBG_ALWAYS, "ModifyJob: Cannot send end of record\n");
}

int ModifyJobInboundTransaction::check_step(cmStep *step) {
    // Set before any test, so a step that was found but refused can be told from one that was not
    // found.
    CmdStepFound = 1;
    if (check_permission(CmdUser, step) == 0) {
        dprintfx(DBG_ALWAYS, "User %s cannot change execution factor of step %s\n", CmdUser.c_str(),
                 step->id());
        return 0;
    }
    switch (step->state()) {
        case STATE_COMPLETED:
        case STATE_NOTRUN:
        case STATE_REMOVED:
        case STATE_REMOVE_PENDING:
        case STATE_CANCELED:
            dprintfx(DBG_ALWAYS, "Step %s is completed or removed\n", step->id());
            return 0;
        default:
            break;
    }
    if (step->isContainerStep()) {
        dprintfx(DBG_ALWAYS, "Step %s is container step which can not be modified\n", step->id());
        return 0;
    }
    return 1;
}

// Called by act after the step's lock is released and while it holds references to step and job.
void ModifyJobInboundTransaction::forward(cmStep *step) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    // For a distributed step on a scale-across local cluster the whole job map is sent instead of
    // the modify order. The record is then not used, and act resets it.
    if (cluster != nullptr && cluster->isScaleAcrossLocal() && step->stepVars().isDistribute()) {
        cmJob *job = step->cm_job;
        datum *map = job->prepareMap(SendJobMapOutboundTransaction::JOB_MAP_ROUTE);
        step->queueScheddOrder(new SendJobMapOutboundTransaction(job, map, nullptr), "The job map");
        return;
    }
    // The daemon acts for the requester this central manager verified.
    record->name = CmdUser;
    // The order takes over the record, which is null from here on; the requester's name must
    // therefore be set before the move.
    step->queueScheddOrder(new ModifyJobOutboundTransaction(std::move(record)), "The modify order");
}
