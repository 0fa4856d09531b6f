// The hold and release request (40): places the selected steps on user or
// system hold, or releases them, each re-filed by its new flags and its
// job-queue daemon told (JobFlagsCommand, 4). The request is checked whole
// and its steps selected and changed before it is answered: 0 when some
// step was held or released (docs/wire-protocol.md, code 40).
//
// Locks: the selection under the scans' read locks; the changes under the
// queues lock (write), then, for a scale-across step under the backfill
// scheduler, the start and preempt collection's lock (write), then the
// step's lock (write).
#pragma once

#include <memory>

#include "cm/core/cm.h"
#include "cm/request/UserCmd.h"
#include "lib/config/ZvHoldParms.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/String.h"

class cmStep;

class HoldCommand : public UserCommand {
public:
    // The reply when no step was held or released and none was refused for
    // want of a right: the cancel's "nothing matched".
    static constexpr int HOLD_NOTHING_MATCHED = -2;

    HoldCommand(ZvStream &s, Machine *m);
    // Asks for a negotiation pass when a queue changed.
    ~HoldCommand() override;

    // Selects the step; asked again for each selected step under the queues
    // lock. Takes the step's lock (read), for a Halvex step with a target
    // block the collection's lock (write) before it.
    int check_step(cmStep *step) override;
    // Holds or releases one step; runs under the queues lock that act holds.
    void process_step(cmStep *step) override;

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    // Whether the requester may release the step's hold: the step must be
    // on one, and a system-like hold alone needs an administrator (or the
    // job-queue daemon). Expects the step's lock held.
    int check_release(cmStep *step);
    // Whether the step may be held now; expects the step's lock held (read)
    // and gives it back for a Halvex step's look at the collection.
    int check_hold(cmStep *step);
    void hold_step(cmStep *step) REQUIRES(cm::thecm->Queues);
    // The flag change of the request's type; true when a user hold ended.
    bool change_flags(cmStep *step);
    // A released idle step with no hold left is admitted again, its system
    // priority evaluated anew after a user hold.
    void readmit(cmStep *step, bool user_hold_lifted) REQUIRES(cm::thecm->Queues);
    // The requester as the refusal lines name it.
    string requester_text();

    std::unique_ptr<ZvHoldParms> record;
    // CmdParms::CmdType of the request; CMD_FROM_SCHEDD only from a
    // job-queue daemon's service identity on a job-queue daemon's machine.
    int cmd_flag;
    // The request's message text, kept with the hold of a step that
    // reports job-level RAS events.
    string _messages;
    // Set once an examined step was refused for want of a right.
    int refused;
    // Steps held, released or forwarded to the main cluster.
    int changed;
};
