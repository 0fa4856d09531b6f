// Bodies: platform/zvapi/job/Status.cpp.
// The status of one machine for one step, as a step's machine status set
// (AttributedSetX<ZvMachine, Status>) carries it: the step's state on that
// machine and the messages the machine gave about it. Reference-counted: the
// set holds one reference on each record it files.
//
// Stream form (object type ZV_StatusType): the state (255001, integer, a
// step state) and the messages (255002, array of texts). Fast form: the
// state, the message count and the messages, as bare XDR values. A state
// outside the step states or a count beyond ZV_MAX_ROUTE_COUNT fails the
// read.
#pragma once

#include "lib/job/StepState.h"
#include "lib/sdo/Context.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class Status : public Context {
public:
    Status();
    ~Status() override {}

    ZV_Type sub_type() override { return ZV_StatusType; }
    using Context::type_name;
    const char *type_name() const override { return "Status"; }

    int state() const { return _state; }
    void state(int s) { _state = s; }
    // The state's name ("IDLE", "RUNNING"; lib/job/StepState.h).
    const char *stateName() const { return step_state_name(_state); }
    SimpleVector<string> &messages() { return _messages; }

    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;
    int routeFastPath(NetStream &s) override;
    // The bytes of the fast form that the held bytes at `at` begin with;
    // -1 when they do not hold it whole or routeFastPath would refuse it.
    // Reads nothing but those bytes: a reader's look ahead.
    static int fastFormLength(const char *at, unsigned int held);

private:
    int _state;
    SimpleVector<string> _messages;
};
