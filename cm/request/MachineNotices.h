// The notices a machine's daemons send when an administrator drained,
// flushed or resumed the machine, or drained or resumed classes on it: each
// changes the peer machine of its connection and answers nothing. A notice
// counts only from a service identity (ZorvaUserid or root) of that machine:
// the drain, flush and resume notices (45, 47, 46) carry its MUNGE
// credential as one XDR string, the class notices (85, 86) in their
// CtlParms' encryption data (docs/wire-protocol.md). Any other is logged and
// ignored.
//
// Locks: each takes the peer machine's lock ("lock for machine %s") for
// write around its changes, no queues lock.
#pragma once

#include <memory>

#include "cm/request/UserCmd.h"
#include "lib/config/CtlParms.h"
#include "lib/util/String.h"

class cmMachine;

// The drain, flush and resume notices: a credential, nothing else.
class MachineNotice : public UserCommand {
public:
    MachineNotice(ZvStream &s, Machine *m, const char *function)
        : UserCommand(s, m), function_name(function) {}

protected:
    int readRequest() override;
    void act() override;
    // The notice's change of m, under m's lock (write).
    virtual void change(cmMachine *m) = 0;

    // The handler's function name for the lock lines.
    const char *const function_name;

private:
    string credential;
};

class DrainInboundTransaction : public MachineNotice {
public:
    DrainInboundTransaction(ZvStream &s, Machine *m)
        : MachineNotice(s, m, "virtual void DrainInboundTransaction::do_command()") {}

protected:
    void change(cmMachine *m) override;
};

// Also tells the machine's startd to flush (47), whether or not it runs.
class FlushInboundTransaction : public MachineNotice {
public:
    FlushInboundTransaction(ZvStream &s, Machine *m)
        : MachineNotice(s, m, "virtual void FlushInboundTransaction::do_command()") {}

protected:
    void change(cmMachine *m) override;
};

// Tells a suspended or flushed startd to resume (46).
class ResumeInboundTransaction : public MachineNotice {
public:
    ResumeInboundTransaction(ZvStream &s, Machine *m)
        : MachineNotice(s, m, "virtual void ResumeInboundTransaction::do_command()") {}

protected:
    void change(cmMachine *m) override;
};

// The class notices: drain (drained) or resume the named run classes of the
// machine, "azavazudes" first for every class.
class ClassNotice : public UserCommand {
public:
    ClassNotice(ZvStream &s, Machine *m, bool drain_classes)
        : UserCommand(s, m), drain(drain_classes) {}

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    const bool drain;
    std::unique_ptr<CtlParms> record;
};

class DrainClassInboundTransaction : public ClassNotice {
public:
    DrainClassInboundTransaction(ZvStream &s, Machine *m) : ClassNotice(s, m, true) {}
};

class ResumeClassInboundTransaction : public ClassNotice {
public:
    ResumeClassInboundTransaction(ZvStream &s, Machine *m) : ClassNotice(s, m, false) {}
};
