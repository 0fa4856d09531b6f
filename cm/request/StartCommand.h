// The external scheduler's start request (84): under SCHEDULER_TYPE "API"
// an outside program names the machines (and optionally the adapter windows
// or network usages) of one step, which is checked against the step and the
// machines and started there; a preempted step resumes on its own machines.
// The reply is one integer, 0 or the code of the first failed check
// (docs/wire-protocol.md, code 84).
#pragma once

#include <cstdint>
#include <memory>

#include "cm/core/cm.h"
#include "cm/request/UserCmd.h"
#include "lib/config/CmdParms.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class ZvNetworkUsage;
class cmMachine;
class cmStep;

// Reply codes of the start request.
enum StartReply : int {
    START_OK = 0,
    START_PROTOCOL_DIFFERS = -1,
    START_NO_STEP = -5,
    START_UNVERIFIED = -6,
    START_NOT_ADMINISTRATOR = -7,
    START_BAD_STATE = -9,
    START_NO_MACHINE = -10,
    START_NO_CLASS = -11,
    START_NO_RESOURCES = -12,
    START_BAD_SHAPE = -13,
    START_INTERNAL_SCHEDULER = -14,
    START_OUT_OF_ORDER = -15,
    START_NO_NETWORK_ID = -20,
    START_NO_ADAPTER = -21,
    START_WINDOWS_DIVIDE = -22,
    START_SUBSYSTEM_TWICE = -23,
    START_BAD_PROTOCOL = -24,
    START_PROTOCOL_MIX = -25,
    START_BAD_SUBSYSTEM = -26,
    START_USAGE_COUNT = -45,
    START_USAGE_NOT_IP = -46,
    START_UNKNOWN_FABRIC = -47,
    START_BAD_NETWORK_TYPE = -48,
};

class StartCommand : public UserCommand {
public:
    StartCommand(ZvStream &s, Machine *m) : UserCommand(s, m) {}

    // ---- checks; each 0 or a reply code ----
    // One machine: on the server path, its class's starter free, the
    // requirements met, its starter limit not reached; appends it to
    // machines when it passes. The caller holds the machine's lock (write);
    // takes "classpath" for write.
    static int check_mach(cmStep *step, cmMachine *machine, SimpleVector<cmMachine *> *machines)
        REQUIRES(cm::thecm->Queues);
    // The machine list against the node requirements and blocking, and the
    // device, protocol and subsystem lists against each other. Takes each
    // machine's lock (read) for its adapter look-ups.
    static int verifyUsage(cmStep *step, SimpleVector<cmMachine *> *machines,
                           Vector<string> &devices, Vector<string> &protocols,
                           Vector<string> &subsystems) REQUIRES(cm::thecm->Queues);
    // The network usages against the step's adapter requirements; without
    // usages, the first of the cluster's networks the step's adapters can
    // use on every machine goes to network_id. Takes each machine's lock
    // (read) in turn.
    static int verifyNetworkUsage(cmStep *step, SimpleVector<cmMachine *> *machines,
                                  SimpleVector<ZvNetworkUsage *> &usages, uint64_t &network_id)
        REQUIRES(cm::thecm->Queues);

    // ---- starting; the caller holds the queues lock and the step's lock (write) ----
    // Takes over the references of usages (left empty). A step without a
    // node requirement is refused (-13), before anything changes.
    static int start_step_ext2(cmStep *step, SimpleVector<cmMachine *> *machines,
                               SimpleVector<ZvNetworkUsage *> &usages) REQUIRES(cm::thecm->Queues);
    // A preempted step back on its own machines: 0, -5 or -12. The checks
    // run before anything changes. Takes each machine's lock (write) in turn.
    static int reassign_step(cmStep *step) REQUIRES(cm::thecm->Queues);
    static void decrement_preempted_initiators(cmStep *step);

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    // Steps 3 to the start; the reply code. Takes and releases every lock.
    int startRequested(StartParms &p);
    // The network usages the request names, each with one reference, into
    // usages; 0 or -26, -48.
    static int usagesFromRequest(StartParms &p, SimpleVector<ZvNetworkUsage *> &usages);
    // The switch network of an "sn_single" requirement, from the devices of
    // the first machine; 0 or -20.
    static int snSingleNetwork(cmStep *step, SimpleVector<cmMachine *> &machines, StartParms &p,
                               uint64_t &network_id);

    std::unique_ptr<StartParms> record;
};
