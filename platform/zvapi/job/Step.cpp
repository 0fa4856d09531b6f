// The library's part of a step: its construction, its creator and its stream
// form (identifier, state, flags, message text, priorities, mode, times,
// waiting-queue place, reservations, preemption wait list, top-dog, checkpoint
// and migration marks, the job step's number and step variables, then the
// machines of a started step and the scheduler's last judgement).
#include "lib/job/Step.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/NetRecordStream.h"
#include "lib/fwork/NetStreamRead.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/sdo/ElementRead.h"
#include "lib/util/ContextList.h"
#include "platform/zvapi/job/StepPlainKinds.h"

// While this hook is null, createNew makes a plain Step; once set, it decides which object
// createNew hands out.
Step *(*Step::_allocFcn)() = nullptr;

Step *Step::createNew() {
    return _allocFcn != nullptr ? _allocFcn() : new Step;
}

// A new step is idle and serial, with its times, priorities and queue numbers at 0. The job key
// starts at -1 instead, so 0 is not taken for an unset key.
Step::Step()
    : _state(STATE_IDLE),
      _lastState(STATE_IDLE),
      _stateForQuery(STATE_IDLE),
      _flags(0),
      _stateEnteredTime(0),
      messages_lock(1, 0, Semaphore::SEM_DEFAULT),
      _consideredAt(0),
      _estimatedStartTime(0),
      waitingqueue_lock(1, 0, Semaphore::SEM_DEFAULT),
      _queueId(0),
      _queueIndex(0),
      _sysprio(0),
      _userSysprio(0),
      _classSysprio(0),
      _groupSysprio(0),
      _queueSysprio(0),
      _previousQueueSysprio(0),
      _prio(0),
      _jobKey(-1),
      _dispatched(0),
      _eligible(0),
      _execSize(0),
      _acctKey(0),
      _mode(SERIAL),
      _oldestZVVersion(ZV_PROTOCOL_VERSION) {
    attribute_list = ATTRIBUTES;
}

// The nodes, requirements and clusters are given up through releaseAll, while the network usages
// and adapter requirements are deleted outright because the step owns them alone. Those in the
// rare part exist only if that part was ever made.
Step::~Step() {
    releaseAll(_nodes);
    releaseAll(_resource_reqs);
    Rare *r = _rare.get();
    if (r == nullptr) return;
    releaseAll(r->migrationNodes);
    releaseAll(r->downNodes);
    releaseAll(r->scaleAcrossClusters);
    clearNetworkUsages();
    for (int i = 0; i < r->adapterReqs.size(); i++) delete r->adapterReqs[i];
}

// The running-on names and the schedule result are not listed because encode adds them itself when
// there is something to send; the nodes are not listed because routeNodes writes them. The list
// must end with ZV_SpecEnd.
const ZV_Specification Step::ATTRIBUTES[] = {
    ZV_VarStepId,
    ZV_VarStepState,
    ZV_VarStepFlags,
    ZV_VarStepMessages,
    ZV_VarStepPrio,
    ZV_VarStepQueueSysPrio,
    ZV_VarStepMode,
    ZV_VarStepDispatchTime,
    ZV_VarStepConsideredAt,
    ZV_VarEstimatedStartTime,
    ZV_VarStepQueueId,
    ZV_VarStepQueueIndex,
    ZV_VarStepDependency,
    ZV_VarStepTaskGeometry,
    ZV_VarStepHostList,
    ZV_VarStepExecSize,
    ZV_VarStepReservationId,
    ZV_VarStepRequestedReservationId,
    ZV_VarStepPreemptWaitList,
    ZV_VarStepIsTopDog,
    ZV_VarStepCheckpointing,
    ZV_VarStepMigrating,
    ZV_VarJobStepNumber,
    ZV_VarJobStepStepVars,
    ZV_SpecEnd,
};

// The stand-in counts keys from 1 for the life of the process.
void Step::createAcctKey() {
    // The counter is atomic, so steps given keys on different threads at the same moment still get
    // different ones.
    static std::atomic<uint64_t> last{0};
    _acctKey = ++last;
}

// Empties the nodes of their machines but keeps the nodes themselves. The step's state and times
// are not touched here, and with keep_machines set the call does nothing.
void Step::restoreStepToIdle(bool keep_machines) {
    if (keep_machines) return;
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = getFirstNode(c); n != nullptr; n = getNextNode(c)) n->clearMachines();
}

// The stream form runs under the step lock; the queue numbers are the
// waiting-queue lock's, which the index scans take on their own.
Element *Step::fetch(ZV_Specification spec) {
    // Each case hands back a newly allocated element holding the present value; a spec without a
    // case is passed on to JobStep.
    switch (static_cast<int>(spec)) {
        case ZV_VarStepId:
            return Element::allocate_string(id());
        case ZV_VarStepState:
            return Element::allocate_int(_state);
        case ZV_VarStepFlags:
            return Element::allocate_int(_flags);
        case ZV_VarStepMessages: {
            string text;
            return Element::allocate_string(getMessages(text).c_str());
        }
        case ZV_VarStepPrio:
            return Element::allocate_int(_prio);
        case ZV_VarStepQueueSysPrio:
            return Element::allocate_int(_queueSysprio);
        case ZV_VarStepMode:
            return Element::allocate_int(_mode);
        case ZV_VarStepDispatchTime:
            return Element::allocate_int64(_dispatched);
        case ZV_VarStepConsideredAt:
            return Element::allocate_int64(consideredAt());
        case ZV_VarEstimatedStartTime:
            return Element::allocate_int64(estimatedStartTime());
        case ZV_VarStepQueueId:
        case ZV_VarStepQueueIndex: {
            // The number is copied under the lock and the element made after the lock is released,
            // which keeps the time it is held short.
            waitingqueueLock(__PRETTY_FUNCTION__);
            int value = spec == ZV_VarStepQueueId ? _queueId : _queueIndex;
            waitingqueueUnLock(__PRETTY_FUNCTION__);
            return Element::allocate_int(value);
        }
        case ZV_VarStepDependency:
            return Element::allocate_string(dependency().c_str());
        case ZV_VarStepTaskGeometry:
            return Element::allocate_string(taskGeometry().c_str());
        case ZV_VarStepHostList:
            return Element::allocate_array(ZV_StringType, rareOrNone().hostList);
        case ZV_VarStepExecSize:
            return Element::allocate_int64(_execSize);
        case ZV_VarStepReservationId:
            return Element::allocate_string(reservationId().c_str());
        // Built from the machines the nodes hold now, and taken from the stored list only when
        // they hold none.
        case ZV_VarStepRunningOn:
            return Element::allocate_array(ZV_StringType, runningOnNames());
        case ZV_VarStepRequestedReservationId:
            return Element::allocate_string(requestedReservationId().c_str());
        case ZV_VarStepPreemptWaitList:
            return Element::allocate_array(ZV_StringType, preemptWaitList());
        case ZV_VarStepIsTopDog:
            return Element::allocate_int(isTopDogInLastDispatchingCycle());
        case ZV_VarStepCheckpointing:
            return Element::allocate_int(checkpointing());
        case ZV_VarStepMigrating:
            return Element::allocate_int(taskMigrationInProgress());
        default:
            return JobStep::fetch(spec);
    }
}

// Collects the machine names of the nodes and then of the migration nodes, each name once and in
// the order first met. Nodes holding a, b and then b, c give a, b, c.
Vector<string> Step::runningOnNames() {
    Vector<string> names;
    auto collect = [&names](Node *n) {
        Node::machine_cursor_t link = nullptr;
        for (Machine *m = n->getFirstMachine(link); m != nullptr; m = n->getNextMachine(link)) {
            string name(m->name());
            if (!names.find(name)) names.insert(name);
        }
    };
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = getFirstNode(c); n != nullptr; n = getNextNode(c)) collect(n);
    if (Rare *r = _rare.get()) {
        UiList<Node>::cursor_t m = nullptr;
        for (Node *n = r->migrationNodes.next(m); n != nullptr; n = r->migrationNodes.next(m))
            collect(n);
    }
    // A step whose nodes hold no machine, such as one decoded without its nodes, still answers
    // with the names it received.
    return names.size() > 0 ? names : runningOn();
}

namespace {

// The locks of the steps' schedule results, one a step by its address:
// each is held only to swap a result or to copy it, so a few serve them all.
std::mutex &resultLock(const Step *step) {
    // The address divided by 64, modulo 64, picks the lock: address 4160 gives 65 and so lock 1.
    // Two steps can share a lock, which costs a short wait, but a thread holding one must not ask
    // for another, as it may be the same mutex.
    static std::mutex locks[64];
    return locks[(reinterpret_cast<uintptr_t>(step) >> 6) % 64];
}

}  // namespace

// A step that holds no machine sends no list, and one the scheduler has not
// judged no schedule result, so that an idle step's form stays small. The
// result is written from a copy made under its lock (its table shared, not
// copied), so that a pass replacing it meanwhile frees nothing the write reads.
int Step::encode(NetStream &s) {
    // The listed attributes go first, then the running-on names, then the schedule result; the
    // first failed write ends the form with 0.
    if (!writeAttributes(s)) return 0;
    if (runningOnNames().size() > 0 && !route_attribute(s, ZV_VarStepRunningOn)) return 0;
    // Stays empty when the step has no result, and the form then ends successfully without one.
    std::optional<StepScheduleResult> result;
    {
        std::lock_guard<std::mutex> hold(resultLock(this));
        if (_scheduleResult != nullptr) result.emplace(*_scheduleResult);
    }
    if (!result) return 1;
    // The spec goes ahead of the body so that decode on the other side knows which attribute
    // follows. It needs a variable because route takes its argument by reference, for reading as
    // well as writing.
    int id = ZV_VarStepScheduleResult;
    return s.route(id) && result->encode(s);
}

// Takes over the new result; passing null removes the present one, and encode then sends none.
void Step::scheduleResult(std::unique_ptr<StepScheduleResult> result) {
    {
        std::lock_guard<std::mutex> hold(resultLock(this));
        _scheduleResult.swap(result);
    }
    // The result replaced is let go here, after the lock.
}

// Writes the nodes in list order, each behind its own spec word, so the receiver inserts them one
// at a time and numbers them in the same order. A step without nodes writes nothing and succeeds.
int Step::routeNodes(NetStream &s) {
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = getFirstNode(c); n != nullptr; n = getNextNode(c)) {
        int id = ZV_VarStepNode;
        if (!s.route(id) || !Element::route(s, n)) return 0;
    }
    return 1;
}

namespace {

// A list of texts in the element form of an array (after its type word),
// read straight into texts, which it replaces, where the element path would
// take it whole; -1, with nothing read, for any other, left to that path.
int readTexts(NetStream &s, int type, Vector<string> &texts) {
    // Nothing has been read past the type word yet, so the caller can still hand the value to the
    // element path.
    if (type != ZV_ArrayType) return -1;
    const int n = read_held_text_array_head(s);
    // A head of -1 means the list is left to the element path; any lower number is a failed read
    // and becomes 0.
    if (n < 0) return n == -1 ? -1 : 0;
    // Each text read in its own slot: no copy through a temporary. Indexing
    // the last slot first makes the array of n at once (a resize keeps a
    // slot to spare).
    texts.clear();
    // With n at 0 there is no last slot to index, and the cleared list is already the answer.
    if (n > 0) (void)texts[n - 1];
    for (int i = 0; i < n; i++)
        if (!s.route(texts[i])) return 0;
    return 1;
}

}  // namespace

// The last branch takes whatever spec is left, which is meant to be the migrating mark, so a new
// plain integer attribute needs a branch of its own before it. The top-dog and migrating marks are
// reduced to 0 or 1, so 5 is stored as 1, while the checkpointing value is stored as it came.
void Step::storePlainInt(ZV_Specification spec, int v) {
    if (spec == ZV_VarStepFlags)
        _flags = v;
    else if (spec == ZV_VarStepPrio)
        _prio = v;
    else if (spec == ZV_VarStepQueueSysPrio)
        _queueSysprio = v;
    else if (spec == ZV_VarStepIsTopDog)
        isTopDogInLastDispatchingCycle(v != 0 ? 1 : 0);
    else if (spec == ZV_VarStepCheckpointing)
        checkpointing(v);
    else if (spec == ZV_VarJobStepNumber)
        number(v);
    else
        taskMigrationInProgress(v != 0 ? 1 : 0);
}

// Any spec other than the execution size ends up in the dispatch time, so another 64-bit attribute
// must get its own branch here.
void Step::storePlainHyper(ZV_Specification spec, int64_t v) {
    if (spec == ZV_VarStepExecSize)
        _execSize = v;
    else
        _dispatched = static_cast<time_t>(v);
}

void Step::storePlainText(ZV_Specification spec, const char *text) {
    // A rare text, set as do_insert sets it: an empty one into a step
    // without the rare part makes none.
    if (spec == ZV_VarStepDependency)
        dependency(text);
    else if (spec == ZV_VarStepTaskGeometry)
        taskGeometry(text);
    else if (spec == ZV_VarStepReservationId)
        reservationId(text);
    else
        requestedReservationId(text);
}

// Reads one attribute whose spec word the caller has already taken from the stream. The branches
// go from the checked integers through the text lists and plain fields to the schedule result,
// then decodeUnshared, and JobStep for what is left apart from the cluster list. Returns 1 when
// the value is stored and 0 on failure.
int Step::decode(ZV_Specification spec, NetStream &s) {
    // A plain attribute in its field's kind is read straight into the field,
    // as do_insert would store it; another kind is converted as insert
    // converts it.
    if (spec == ZV_VarStepState || spec == ZV_VarStepMode) {
        // Checked, refused and logged by do_insert as insert would have it,
        // from a value on the stack: no element made, no insert between.
        int type = 0;
        if (!s.is_decode() || !readWord(s, type)) return 0;
        // The type word is already consumed, so it is passed along; the general path could not
        // read it a second time.
        if (type != ZV_IntegerType) return context_decode_typed(*this, spec, type, s);
        int v = 0;
        if (!readWord(s, v)) return 0;
        IntElement value(v);
        return do_insert(spec, &value);
    }
    if (spec == ZV_VarStepHostList || spec == ZV_VarStepPreemptWaitList ||
        spec == ZV_VarStepRunningOn) {
        // Stored as do_insert stores the array's texts.
        int type = 0;
        if (!s.is_decode() || !readWord(s, type)) return 0;
        // The running-on names, which every running step carries, are read
        // in place; the rare lists through a copy.
        Vector<string> texts;
        // Gives 1 when the texts are read, 0 when the read failed, and -1 when only the type word
        // was taken, which is the one outcome the general path can continue from.
        const int rc = readTexts(s, type, spec == ZV_VarStepRunningOn ? _runningOn : texts);
        if (rc < 0) return context_decode_typed(*this, spec, type, s);
        if (rc == 0) return 0;
        // The running-on names need no branch here, as readTexts has already put them in their
        // field.
        if (spec == ZV_VarStepHostList)
            setRare(&Rare::hostList, texts);
        else if (spec == ZV_VarStepPreemptWaitList)
            preemptWaitList(texts);
        return 1;
    }
    // A negative kind means the spec is not a plain attribute; otherwise it is the wire type that
    // the field can be read from directly.
    if (const int wire = plainKindOf(spec); wire >= 0) {
        int type = 0;
        if (!s.is_decode() || !readWord(s, type)) return 0;
        if (type != wire) return context_decode_typed(*this, spec, type, s);
        // The identifier is the one plain text with a field directly in the step, so it is handled
        // before the rare texts.
        if (spec == ZV_VarStepId) return s.route(_id);
        if (wire == ZV_StringType) {
            string text;
            if (!s.route(text)) return 0;
            storePlainText(spec, text.c_str());
            return 1;
        }
        if (wire == ZV_Int64Type) {
            int64_t v = 0;
            if (!s.route(v)) return 0;
            storePlainHyper(spec, v);
            return 1;
        }
        int v = 0;
        if (!readWord(s, v)) return 0;
        storePlainInt(spec, v);
        return 1;
    }
    if (spec == ZV_VarStepScheduleResult) {
        // Read into a fresh object, so a failed read leaves the previous result in place.
        auto result = std::make_unique<StepScheduleResult>();
        if (!result->route(s)) return 0;
        _scheduleResult = std::move(result);
        return 1;
    }
    // A result of 0 or 1 is final; a negative one means the spec is not handled there and the
    // search goes on.
    if (int rc = decodeUnshared(spec, s); rc >= 0) return rc;
    if (spec != ZV_VarStepScaleAcrossClusterList) return JobStep::decode(spec, s);
    // The list lives on the stack and route_decode fills it through the pointer; what is kept must
    // be moved into the step before this function returns.
    ContextList<ZvMCluster> received;
    Element *into = &received;
    if (!Element::route_decode(s, into)) return 0;
    ZvMCluster *own =
        ZvConfig::this_cluster != nullptr ? ZvConfig::this_cluster->getMCluster() : nullptr;
    // Without a cluster record of its own, this process has nothing to compare with and keeps the
    // received records as they are.
    if (own == nullptr) {
        replaceScaleAcrossClusters(received);
        return 1;
    }
    // A process with clusters configured keeps its own records of the
    // clusters named: a peer's record, with its flags, never stands in for
    // one of them.
    ContextList<ZvMCluster> known;
    ContextList<ZvMCluster>::cursor_t at = nullptr, kept = nullptr;
    for (ZvMCluster *r = received.next(at); r != nullptr; r = received.next(at)) {
        // The lookup goes by name and returns a counted reference, which is given back below once
        // the record is in the known list.
        ZvMCluster *in_force = own->getRemoteCluster(r->getMyName());
        if (in_force == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "%s: step %s: cluster %s is not configured here; it is left out of the "
                     "step's clusters.\n",
                     __PRETTY_FUNCTION__, id(), r->getMyName().c_str());
            continue;
        }
        known.insert_last(in_force, kept);
        in_force->rel_ref("ZvMCluster::getRemoteCluster");
    }
    // Pairs with getMCluster above; the early return for a null record has no reference to give
    // back.
    own->rel_ref("ZvCluster::getMCluster");
    // Replaces the whole list, so if none of the named clusters is configured here the step ends
    // up with an empty one.
    replaceScaleAcrossClusters(known);
    return 1;
}

// Stores one element's value and returns 1, or returns 0 for a value it refuses, leaving the field
// as it was. decode also sends the state and mode through here, so their checks hold on both
// paths.
int Step::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarStepId:
            el->to_string(_id);
            return 1;
        case ZV_VarStepState: {
            if (el->type() != ZV_IntegerType) {
                dprintfx(DBG_ALWAYS, "%s: Step %s: refusing a state of type %s (%d).\n",
                         dprintf_command(), id(), type_to_string(el->type()), el->type());
                return 0;
            }
            int s = el->to_int();
            // A range test is enough only while the state codes run without gaps between these two
            // names; a state added beyond the last one is refused until this bound moves.
            if (s < STATE_IDLE || s > STATE_MIGRATE_TERMINATING) {
                dprintfx(DBG_ALWAYS, "%s: Step %s: refusing the unknown state %d.\n",
                         dprintf_command(), id(), s);
                return 0;
            }
            insertState(static_cast<state_code>(s));
            return 1;
        }
        case ZV_VarStepFlags:
            _flags = el->to_int();
            return 1;
        case ZV_VarStepMessages: {
            string text;
            setMessages(el->to_string(text));
            return 1;
        }
        case ZV_VarStepPrio:
            _prio = el->to_int();
            return 1;
        case ZV_VarStepQueueSysPrio:
            _queueSysprio = el->to_int();
            return 1;
        case ZV_VarStepMode: {
            int m = el->to_int();
            // The number is checked before the cast, so _mode never holds a value outside SERIAL
            // to MPICH.
            if (m < SERIAL || m > MPICH) {
                dprintfx(DBG_ALWAYS, "%s: Step %s: refusing the unknown mode %d.\n",
                         dprintf_command(), id(), m);
                return 0;
            }
            _mode = static_cast<parallel_mode>(m);
            return 1;
        }
        case ZV_VarStepDispatchTime:
            _dispatched = static_cast<time_t>(el->to_int64());
            return 1;
        case ZV_VarStepConsideredAt:
            consideredAt(static_cast<time_t>(el->to_int64()));
            return 1;
        case ZV_VarEstimatedStartTime:
            estimatedStartTime(static_cast<time_t>(el->to_int64()));
            return 1;
        case ZV_VarStepQueueId:
        case ZV_VarStepQueueIndex: {
            // The element is converted before the lock is taken, so only the assignment happens
            // under it.
            int value = el->to_int();
            waitingqueueLock(__PRETTY_FUNCTION__);
            (spec == ZV_VarStepQueueId ? _queueId : _queueIndex) = value;
            waitingqueueUnLock(__PRETTY_FUNCTION__);
            return 1;
        }
        case ZV_VarStepDependency: {
            string text;
            dependency(el->to_string(text).c_str());
            return 1;
        }
        case ZV_VarStepTaskGeometry: {
            string text;
            taskGeometry(el->to_string(text).c_str());
            return 1;
        }
        case ZV_VarStepHostList: {
            ArrayElement *array =
                el->type() == ZV_ArrayType ? dynamic_cast<ArrayElement *>(el) : nullptr;
            // Filled before the step is touched, so an array of another item type leaves the
            // present host list alone.
            Vector<string> hosts;
            if (array == nullptr || array->item_type() != ZV_StringType || !array->to_vector(hosts))
                return 0;
            setRare(&Rare::hostList, hosts);
            return 1;
        }
        case ZV_VarStepRunningOn: {
            ArrayElement *array =
                el->type() == ZV_ArrayType ? dynamic_cast<ArrayElement *>(el) : nullptr;
            Vector<string> names;
            if (array == nullptr || array->item_type() != ZV_StringType || !array->to_vector(names))
                return 0;
            // Sets only the stored names; runningOnNames prefers the machines of the nodes as long
            // as there are any.
            runningOn(names);
            return 1;
        }
        case ZV_VarStepExecSize:
            _execSize = el->to_int64();
            return 1;
        case ZV_VarStepNode: {
            auto *node = dynamic_cast<Node *>(el);
            string why;
            if (node == nullptr) {
                dprintfx(DBG_ALWAYS, "%s: Step %s: refusing a node of type %s (%d).\n",
                         dprintf_command(), id(), type_to_string(el->type()), el->type());
                return 0;
            }
            // The node is checked before it is numbered or added, and placeable supplies the
            // reason that the log line prints.
            if (!node->placeable(why)) {
                dprintfx(DBG_ALWAYS, "%s: Step %s: refusing a node with %s.\n", dprintf_command(),
                         id(), why.c_str());
                return 0;
            }
            // The index is the count before the node is added, so the first node gets 0 and the
            // second 1; setting it after addNode would make each one too high.
            node->setIndex(nodeCount());
            addNode(node);
            return 1;
        }
        case ZV_VarStepReservationId: {
            string text;
            reservationId(el->to_string(text).c_str());
            return 1;
        }
        case ZV_VarStepRequestedReservationId: {
            string text;
            requestedReservationId(el->to_string(text).c_str());
            return 1;
        }
        case ZV_VarStepPreemptWaitList: {
            ArrayElement *array =
                el->type() == ZV_ArrayType ? dynamic_cast<ArrayElement *>(el) : nullptr;
            Vector<string> steps;
            if (array == nullptr || array->item_type() != ZV_StringType || !array->to_vector(steps))
                return 0;
            preemptWaitList(steps);
            return 1;
        }
        case ZV_VarStepIsTopDog:
            // Any number other than 0 counts as set, the same rule storePlainInt applies.
            isTopDogInLastDispatchingCycle(el->to_int() != 0 ? 1 : 0);
            return 1;
        case ZV_VarStepCheckpointing:
            checkpointing(el->to_int());
            return 1;
        case ZV_VarStepMigrating:
            taskMigrationInProgress(el->to_int() != 0 ? 1 : 0);
            return 1;
        default:
            return JobStep::do_insert(spec, el);
    }
}

// The list is cleared after its entries are deleted, so no dangling pointers remain and a second
// call finds nothing to delete.
void Step::clearNetworkUsages() {
    Rare *r = _rare.get();
    if (r == nullptr) return;
    SimpleVector<ZvNetworkUsage *> &usages = r->networkUsages;
    for (int i = 0; i < usages.size(); i++) delete usages[i];
    usages.clear();
}

// One usage of the US subsystem is enough; a step without usages answers false.
bool Step::hasUsNetworkUsage() const {
    const SimpleVector<ZvNetworkUsage *> &usages = rareOrNone().networkUsages;
    for (int i = 0; i < usages.size(); i++)
        if (usages[i]->getSubsystem() == ZvNetworkUsage::US) return true;
    return false;
}

// Searches the nodes in order and the tasks of each in order, and returns the first master found,
// or null. No reference is taken for the caller.
Task *Step::masterTask() {
    UiList<Node>::cursor_t nc;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) {
        UiList<Task>::cursor_t tc;
        for (Task *t = n->getFirstTask(tc); t != nullptr; t = n->getNextTask(tc))
            if (t->taskType() == Task::MASTER) return t;
    }
    return nullptr;
}

// The counterpart of masterTask: the first task of any other type, or null when the step has only
// a master or no tasks at all.
Task *Step::getAnyNonMasterTask() {
    UiList<Node>::cursor_t nc;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) {
        UiList<Task>::cursor_t tc;
        for (Task *t = n->getFirstTask(tc); t != nullptr; t = n->getNextTask(tc))
            if (t->taskType() != Task::MASTER) return t;
    }
    return nullptr;
}

// The first task in node order that has the named requirement decides the answer; later tasks that
// ask for the same resource are not looked at.
ZvResourceReq *Step::getZvResourceReq(const char *name) {
    UiList<Node>::cursor_t nc;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) {
        UiList<Task>::cursor_t tc;
        for (Task *t = n->getFirstTask(tc); t != nullptr; t = n->getNextTask(tc))
            if (ZvResourceReq *r = t->getResourceReq(name, 0)) return r;
    }
    return nullptr;
}

// Each node entry stands for up to maxInstances machines, so its initiators are multiplied by that
// number. An entry of 4 instances with 2 initiators and one of 1 with 3 give 8 + 3 = 11.
int Step::initiatorCount() {
    int count = 0;
    UiList<Node>::cursor_t nc;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc))
        count += n->maxInstances() * n->initiatorCount(0);
    return count;
}

// This is the largest count of any single task and not a sum: tasks of 1, 8 and 4 instances give
// 8, and a step without tasks gives 0.
int Step::maxTaskInstanceCount() {
    int most = 0;
    UiList<Node>::cursor_t nc;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) {
        UiList<Task>::cursor_t tc;
        for (Task *t = n->getFirstTask(tc); t != nullptr; t = n->getNextTask(tc))
            if (t->instances() > most) most = t->instances();
    }
    return most;
}

// Finds the nodes that hold a machine named in from, adds a copy of each to the migration nodes
// and lists the originals in moved. The originals stay in the step, and moved holds no references
// to them. On return from keeps only the names that no node matched.
void Step::copyNodesForMigration(Vector<string> &from, std::vector<Node *> &moved) {
    // Matches are only marked during the walk, because several nodes may hold the same machine;
    // removing a name at its first match would hide it from the later nodes.
    std::vector<bool> matched(from.size(), false);
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = _nodes.next(nc); n != nullptr; n = _nodes.next(nc)) {
        bool holds = false;
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            for (int i = 0; i < from.size(); i++)
                if (Machine::nameCompare(m->name(), from[i].c_str()) == 0) {
                    matched[i] = true;
                    holds = true;
                }
        // The machines are all compared before this test, so a node holding two of the named
        // machines marks both names but is copied once.
        if (!holds) continue;
        moved.push_back(n);
        Node *copy = n->copyForMigration();
        addMigrationNode(copy);
        // Gives up the reference that came with the copy; the migration list holds the node from
        // here on.
        copy->rel_ref(__PRETTY_FUNCTION__);
    }
    // Runs from the end because a removal shifts the later entries down. With a, b, c and the
    // first and last matched, c goes first, then a, and b remains.
    for (int i = from.size() - 1; i >= 0; i--)
        if (matched[i]) from.remove(i);
}

// Replaces the nodes with one for each host listed, all shaped like the first node. Without a host
// list or a node to copy, the step is left as it is.
void Step::expandHostList() {
    const Vector<string> &hosts = rareOrNone().hostList;
    UiList<Node>::cursor_t nc = nullptr;
    Node *shape = _nodes.next(nc);
    if (hosts.size() == 0 || shape == nullptr) return;
    // Keeps the first node alive while the list that held it is emptied, since it is still copied
    // from below.
    shape->get_ref(__PRETTY_FUNCTION__);
    releaseAll(_nodes);
    for (int i = 0; i < hosts.size(); i++) {
        // Only neighbouring repeats are skipped: a, a, b gives two nodes, while a, b, a gives
        // three.
        if (i > 0 && hosts[i] == hosts[i - 1]) continue;
        Node *node = shape->copyForMigration();
        // The copy carries the shape's instance counts, which are set to exactly one because each
        // new node stands for a single host.
        node->instances(1, 1);
        // This is the position in the host list, not the node's number: for a, a, b the two nodes
        // get 0 and 2.
        node->hostListIndex(i);
        addNode(node);
        node->rel_ref(__PRETTY_FUNCTION__);
    }
    shape->rel_ref(__PRETTY_FUNCTION__);
}

// Swaps one machine for another across the step's nodes. A first pass only looks for from,
// comparing pointers and not names, so a step that does not use it is left unchanged.
void Step::replaceMigrationMachine(Machine *from, Machine *to) {
    bool uses_from = false;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = _nodes.next(nc); n != nullptr && !uses_from; n = _nodes.next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr && !uses_from;
             m = n->getNextMachine(mc))
            uses_from = m == from;
    }
    if (!uses_from) return;
    // The search may have stopped part way through the list, so the cursor is reset to start again
    // at the first node.
    nc = nullptr;
    for (Node *n = _nodes.next(nc); n != nullptr; n = _nodes.next(nc))
        n->exchangeMachines(from, to);
}
