// The central manager's outbound transactions about one step:
// - OutboundStepTransAction: their base; it keeps the step alive while the
//   transaction exists and tells the step when the transaction enters and
//   leaves a send queue, so that a terminated step can purge its orders;
// - JobEligibleCommand (235, JobEligibleCmd): the step's eligibility time
//   to its job-queue daemon, with no reply.
// The wire forms are in docs/wire-protocol.md.
#pragma once

#include <atomic>

#include "lib/fwork/TransAction.h"

class cmStep;

class OutboundStepTransAction : public OutboundTransAction {
public:
    // A null step is allowed: then no step is referenced or told.
    OutboundStepTransAction(int code, SocketType socket, cmStep *step);
    ~OutboundStepTransAction() override;
    OutboundStepTransAction(const OutboundStepTransAction &) = delete;
    OutboundStepTransAction &operator=(const OutboundStepTransAction &) = delete;

    void enqueued(MachineQueue *queue) override;
    void dequeued() override;
    // The step's termination drops the order: a purged order that comes to
    // be sent ends done with nothing written.
    void purge() override { purged = true; }
    int executeCommand(ZvStream &s) override;

    cmStep *step() const { return cm_step; }
    bool isPurged() const { return purged; }

protected:
    // Routes the step object (Element::route) under the route word of an
    // order to a job-queue daemon, the code with sender 3 and receiver 2;
    // the stream's word is 0 afterwards. The stream call's result.
    int routeStep();
    // False for an order built without its step: the attempt fails, logged
    // as the null step lock of the caller `fn` at `line`.
    bool hasStep(const char *fn, int line);
    // The step's job-queue daemon machine, for the error lines; "" when
    // the step has none.
    const char *scheddHost() const;

    cmStep *cm_step;  // referenced; may be null
    std::atomic<bool> purged{false};
};

class JobEligibleCommand : public OutboundStepTransAction {
public:
    // Queued by cmStep::eligible to the step's job-queue daemon.
    explicit JobEligibleCommand(cmStep *step);

    // The step's identifier and eligibility time, read under the step's
    // lock (read); the attempt is complete once the record is sent.
    void do_command() override;
};
