// A job step's and a step's plain attributes written straight to the
// stream, or gathered for it, as fetch gives them, under the same locks.
#include "lib/fwork/NetStream.h"
#include "lib/job/Step.h"
#include "lib/sdo/AttributeWrite.h"

// Writes one attribute by itself. A caller that wants values belonging to one moment needs
// writeAttributes, which copies them together.
int Step::write_variable(NetStream &s, ZV_Specification spec) {
    return writeField(s, spec);
}

// The same choice as write_variable, put into a buffer. A negative result tells writeAttributes to
// send the attribute the element way.
int Step::gather(AttributeBuffer &out, ZV_Specification spec) {
    return writeField(out, spec);
}

// Serves the stream and the buffer alike. Values that need a lock are locked for one attribute at
// a time here. What the switch does not know is passed to jobStepField.
template <class Out>
int Step::writeField(Out &s, ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarStepId:
            return write_string(s, spec, id());
        case ZV_VarStepState:
            return write_int(s, spec, _state);
        case ZV_VarStepFlags:
            return write_int(s, spec, _flags);
        case ZV_VarStepMessages: {
            string text;
            // The text is declared inside this case so that the pointer stays good until
            // write_string returns.
            return write_string(s, spec, getMessages(text).c_str());
        }
        case ZV_VarStepPrio:
            return write_int(s, spec, _prio);
        case ZV_VarStepQueueSysPrio:
            return write_int(s, spec, _queueSysprio);
        case ZV_VarStepMode:
            return write_int(s, spec, _mode);
        case ZV_VarStepDispatchTime:
            return write_int64(s, spec, _dispatched);
        case ZV_VarStepConsideredAt:
            return write_int64(s, spec, consideredAt());
        case ZV_VarEstimatedStartTime:
            return write_int64(s, spec, estimatedStartTime());
        case ZV_VarStepQueueId:
        case ZV_VarStepQueueIndex: {
            waitingqueueLock(__PRETTY_FUNCTION__);
            // The value is copied under the lock and written after it is released, so the lock is
            // not held while the stream is at work.
            int value = spec == ZV_VarStepQueueId ? _queueId : _queueIndex;
            waitingqueueUnLock(__PRETTY_FUNCTION__);
            return write_int(s, spec, value);
        }
        case ZV_VarStepDependency:
            return write_string(s, spec, dependency().c_str());
        case ZV_VarStepTaskGeometry:
            return write_string(s, spec, taskGeometry().c_str());
        case ZV_VarStepHostList:
            return write_strings(s, spec, rareOrNone().hostList);
        case ZV_VarStepExecSize:
            return write_int64(s, spec, _execSize);
        case ZV_VarStepReservationId:
            return write_string(s, spec, reservationId().c_str());
        case ZV_VarStepRunningOn:
            return write_strings(s, spec, runningOnNames());
        case ZV_VarStepRequestedReservationId:
            return write_string(s, spec, requestedReservationId().c_str());
        case ZV_VarStepPreemptWaitList:
            return write_strings(s, spec, preemptWaitList());
        case ZV_VarStepIsTopDog:
            return write_int(s, spec, isTopDogInLastDispatchingCycle());
        case ZV_VarStepCheckpointing:
            return write_int(s, spec, checkpointing());
        case ZV_VarStepMigrating:
            return write_int(s, spec, taskMigrationInProgress());
        default:
            return jobStepField(s, spec);
    }
}

// Writes the whole list. The values under locks are copied first and the writing starts after both
// locks are released. The messages and the two times thus belong to one moment, and so do the
// queue's identifier and index.
int Step::writeAttributes(NetStream &s) {
    if (attribute_list == nullptr) return 1;
    string messages;
    time_t considered, estimated;
    {
        // The hold ends with this block, before the waiting queue's lock is taken, so the two are
        // never held together here. The members are read directly under it.
        MessagesReadHold hold(*this, __PRETTY_FUNCTION__);
        messages = messagesText();
        considered = _consideredAt;
        estimated = _estimatedStartTime;
    }
    waitingqueueLock(__PRETTY_FUNCTION__);
    // Both are taken under one lock: read one by one, the identifier could belong to one queue and
    // the index to another.
    const int queue_id = _queueId, queue_index = _queueIndex;
    waitingqueueUnLock(__PRETTY_FUNCTION__);
    if (!s.is_encode()) return 0;
    // Gathered and put in a few calls of the stream; what has no form of
    // its own goes the element way after what is gathered.
    AttributeBuffer out(s);
    for (const ZV_Specification *spec = attribute_list; *spec != ZV_SpecEnd; spec++) {
        int rc;
        // The copied values are answered here, before gather is asked. gather would lock again for
        // them and could give values of a later moment.
        switch (static_cast<int>(*spec)) {
            case ZV_VarStepMessages:
                rc = write_string(out, *spec, messages.c_str());
                break;
            case ZV_VarStepConsideredAt:
                rc = write_int64(out, *spec, considered);
                break;
            case ZV_VarEstimatedStartTime:
                rc = write_int64(out, *spec, estimated);
                break;
            case ZV_VarStepQueueId:
                rc = write_int(out, *spec, queue_id);
                break;
            case ZV_VarStepQueueIndex:
                rc = write_int(out, *spec, queue_index);
                break;
            default:
                rc = gather(out, *spec);
                // What is gathered goes out first, so that the attributes keep the order of the
                // list when this one is written past the buffer.
                if (rc < 0) rc = out.flush() && route_attribute(s, *spec);
                break;
        }
        if (!rc) {
            // The attributes gathered before the failure are still put to the stream. The result
            // of this flush does not matter, as 0 is returned either way.
            out.flush();
            return 0;
        }
    }
    return out.flush();
}

// Only the number has a plain form here. The step variables are written in place by gather alone;
// through this method they go to Context like the rest.
int JobStep::write_variable(NetStream &s, ZV_Specification spec) {
    if (spec == ZV_VarJobStepNumber) return write_int(s, spec, _number);
    return Context::write_variable(s, spec);
}

// The step variables as route_variable sends what fetch gives: the
// identifier, the record's type, its attributes, the end marker.
int JobStep::gather(AttributeBuffer &out, ZV_Specification spec) {
    if (spec == ZV_VarJobStepNumber) return write_int(out, spec, _number);
    // The negative result, unlike 0, lets the caller fall back on the element way.
    if (spec != ZV_VarJobStepStepVars) return -1;
    // The chain keeps the order and stops at the first failure. A record without an attribute list
    // adds nothing between, which leaves three words: identifier, type and end marker.
    return out.add({static_cast<uint32_t>(spec), static_cast<uint32_t>(_stepVars.sub_type())}) &&
           _stepVars.gatherAttributes(out) && out.add({static_cast<uint32_t>(ZV_SpecEnd)});
}
