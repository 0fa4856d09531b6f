// The job-queue daemons' reports on their steps. Each report has two halves:
// on the transaction's thread readRequest reads the report and act, once the
// record ended whole, acknowledges, checks the step, shows the new state to
// queries and records a (step, code) pair;
// the static do_work applies the pair on the negotiation thread
// (cm::processPendingStatusUpdate) with serverpath and Queues held (write),
// and takes the step's lock (write) itself. The wire forms are in
// docs/wire-protocol.md.
#pragma once

#include "cm/core/cm.h"
#include "cm/daemon/InboundScheddTransAction.h"
#include "lib/thread/Thread.h"

class cmStep;

class JobStartedCommand : public InboundScheddTransAction {
public:
    JobStartedCommand(ZvStream &s, Machine *m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    static void do_work(cmStep *step) REQUIRES(cm::thecm->Queues);

protected:
    int readRequest() override;
    void act() override;
};

class JobStartingInboundTransaction : public InboundScheddTransAction {
public:
    JobStartingInboundTransaction(ZvStream &s, Machine *m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    static void do_work(cmStep *step) REQUIRES(cm::thecm->Queues);

protected:
    int readRequest() override;
    void act() override;
};

class JobResumedInboundTransaction : public InboundScheddTransAction {
public:
    JobResumedInboundTransaction(ZvStream &s, Machine *m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    static void do_work(cmStep *step) REQUIRES(cm::thecm->Queues);

protected:
    int readRequest() override;
    void act() override;
};

class JobPreemptedInboundTransaction : public InboundScheddTransAction {
public:
    JobPreemptedInboundTransaction(ZvStream &s, Machine *m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    static void do_work(cmStep *step) REQUIRES(cm::thecm->Queues);

protected:
    int readRequest() override;
    void act() override;
};

class JobRejectedCommand : public InboundScheddTransAction {
public:
    JobRejectedCommand(ZvStream &s, Machine *m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    // Also enters the reject queue, which locks itself.
    static void do_work(cmStep *step) REQUIRES(cm::thecm->Queues);

protected:
    int readRequest() override;
    void act() override;

private:
    string rejecting;  // the rejecting machine's name
};

class JobRemovedCommand : public InboundScheddTransAction {
public:
    JobRemovedCommand(ZvStream &s, Machine *m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    static void do_work(cmStep *step) REQUIRES(cm::thecm->Queues);

protected:
    int readRequest() override;
    void act() override;
};

class JobVacatedCommand : public InboundScheddTransAction {
public:
    JobVacatedCommand(ZvStream &s, Machine *m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    static void do_work(cmStep *step) REQUIRES(cm::thecm->Queues);

protected:
    int readRequest() override;
    void act() override;

private:
    int hold = 0;  // hold and vacate
};

class JobCompletedCommand : public InboundScheddTransAction {
public:
    // The completion code a report without a readable one ends with.
    static constexpr int UNREADABLE_COMPLETION_CODE = 1000;

    JobCompletedCommand(ZvStream &s, Machine *m) : InboundScheddTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    static void do_work(cmStep *step) REQUIRES(cm::thecm->Queues);

protected:
    int readRequest() override;
    void act() override;

private:
    int completion_code = 0;
    bool code_read = false;
};
