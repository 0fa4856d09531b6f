// The preempt and resume request (95): an administrator preempts running
// steps by one of five methods, or resumes steps a user preempted. A
// suspension is done in the central manager's own books; the other methods
// end the step through its job-queue daemon (docs/wire-protocol.md, code 95).
#pragma once

#include <memory>

#include "cm/core/cm.h"
#include "cm/request/UserCmd.h"
#include "lib/config/ZvPreemptParms.h"
#include "lib/job/Preemption.h"
#include "lib/thread/ThreadAnnotations.h"

class JobStartPreemptCollection;
class cmStep;

class PreemptJobInboundTransaction : public UserCommand {
public:
    PreemptJobInboundTransaction(ZvStream &s, Machine *m) : UserCommand(s, m) {}

    // Selects the step; asked again for each selected step under the
    // queues lock. Takes no lock.
    int check_step(cmStep *step) override;
    // Preempts or resumes one step: runs inside process_step_list, under
    // the queues lock act holds.
    void process_step(cmStep *step) override NO_THREAD_SAFETY_ANALYSIS;

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    // Takes the start and preempt collection's lock (write, backfill
    // scheduler only), then the step's lock (write).
    void preempt_or_resume(cmStep *step) REQUIRES(cm::thecm->Queues);
    // Under the step's lock, which it takes; collection, when not null, is
    // the collection whose lock the caller holds (write).
    void change_step(cmStep *step, JobStartPreemptCollection *collection)
        REQUIRES(cm::thecm->Queues) NO_THREAD_SAFETY_ANALYSIS;
    // The method's own work on one step; expects the step's lock held.
    void preempt_by(cmStep *step, int method) REQUIRES(cm::thecm->Queues);

    std::unique_ptr<ZvPreemptParms> record;
    // Set from the record in act.
    int preempt_type = PREEMPT_STEP;          // a PreemptOp_t
    int preempt_method = ZV_PREEMPT_SUSPEND;  // a preempt_method
};
