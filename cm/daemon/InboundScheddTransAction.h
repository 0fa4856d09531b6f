// Base of the job-state transactions from the job-queue daemons.
#pragma once

#include <cstdint>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/TransAction.h"
#include "lib/job/Step.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class Machine;
class ZvStream;
class cmJob;
class cmStep;

// 0 when m's stanza runs a job-queue daemon (SCHEDD_RUNS_HERE); else logs
// that code from m was refused and answers 1, as a refusing commandFilter.
int refuseUnlessScheddMachine(Machine *m, int code);

class InboundScheddTransAction : public InboundTransAction {
public:
    InboundScheddTransAction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}
    // Taps the negotiation thread, which applies what the report recorded
    // (in place, with a maximum cycle delay below 1).
    ~InboundScheddTransAction() override;

    // Any word from an unfenced job-queue daemon of this cluster marks it up
    // (cmMachine::schedd_up); the remote job-state codes 174 to 179 come
    // from the main cluster's daemon and ask instead for the main cluster's
    // up thread when it is not marked up. Takes the peer machine's lock, and
    // Queues before it when the daemon is reset.
    void log_trans_start() override;

    // Admits only a machine whose stanza runs a job-queue daemon
    // (SCHEDD_RUNS_HERE), and the remote codes only from a job-queue daemon
    // of the scale-across main cluster (its INBOUND_HOSTS).
    int commandFilter() override;

    SimpleVector<cmJob *> cm_job_list;

protected:
    // The fields every state report starts with, for readRequest. A field
    // that cannot be read is named under the report's name (what:
    // "JobStarted"); the report is then answered with nothing.
    int readStepId(const char *what);
    int readDispatchTime(const char *what);
    // One int 1 and the end of the record.
    void acknowledge();
    // Acknowledges when the report's transaction returns, once the report
    // is filed: a daemon sends its next report only after this one is
    // answered, so the reports of a step are filed in the order sent.
    class Acknowledgement {
    public:
        explicit Acknowledgement(InboundScheddTransAction &tx_) : tx(tx_) {}
        ~Acknowledgement() { tx.acknowledge(); }
        Acknowledgement(const Acknowledgement &) = delete;
        Acknowledgement &operator=(const Acknowledgement &) = delete;

    private:
        InboundScheddTransAction &tx;
    };
    // The step, referenced for the caller; null, and logged, when it is
    // unknown or belongs to another job-queue daemon than the sender.
    // Takes global_steppath (read), then the step's lock (read).
    cmStep *lookUpStep(const string &step_id, const char *what);
    // Logs a mismatch; expects the step's lock held.
    static bool sameDispatchTime(cmStep *step, int64_t dispatch_time);
    // Shows the state to queries (the query copy too), then hands the step's
    // reference with the local code to the pending list. Takes the query
    // copy's lock (read), then the pending list's lock.
    void record(cmStep *step, AllCommands code, Step::state_code query);

    string step_id;
    int64_t dispatch_time = 0;  // sign-extended from the XDR int

private:
    bool fromMainClusterSchedd();
};
