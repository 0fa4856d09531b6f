// The cancel request (39): selects steps by user, job, step or host list,
// answers before it changes anything, then removes each selected step under
// the queues lock (docs/wire-protocol.md, code 39).
#pragma once

#include <memory>

#include "cm/core/cm.h"
#include "cm/request/UserCmd.h"
#include "lib/config/CmdParms.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/String.h"

class cmStep;

class RemoveCommand : public UserCommand {
public:
    // The reply when no step of the request was found: no such job or step.
    static constexpr int REMOVE_NOTHING_MATCHED = -2;

    RemoveCommand(ZvStream &s, Machine *m);
    ~RemoveCommand() override;

    // Selects the step; also asked again for each selected step under the
    // queues lock. Takes no lock.
    int check_step(cmStep *step) override;
    // Removes one step; expects the queues lock held.
    void process_step(cmStep *step) override;

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    // A step the external scheduler never started: not run, and its
    // job-queue daemon told so. Expects the queues lock held; takes the
    // step's lock.
    void cancel_unscheduled(cmStep *step) REQUIRES(cm::thecm->Queues);

    std::unique_ptr<ZvCancelParms> record;
    // The request's message text; every removed step takes it.
    string _messages;
    // 1 while no examined step was refused for lack of permission.
    int authorized;
    // Steps examined by check_step past the host filter.
    int examined;
    bool remove_flag;
};
