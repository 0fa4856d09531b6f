// The central manager and the master of a machine:
// - CMnotifyTxOut (CMnotifyCmd, 67): to the master of this machine, once at
//   start-up, that this central manager runs; an empty record, no answer.
// - RESDnotifyInboundTransaction (RESDnotifyCmd, 193): from the master of a
//   manager machine, the host of the resource manager now active; no
//   answer. Holds the process-wide thread control.
// Wire forms: docs/wire-protocol.md.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class CMnotifyTxOut : public OutboundTransAction {
public:
    CMnotifyTxOut();
    // It waits on the network only.
    void set_thread_control() override;
    void do_command() override;
};

class RESDnotifyInboundTransaction : public InboundTransAction {
public:
    RESDnotifyInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

    // The command table's entry: runs the transaction holding the
    // Configuration Lock for read, as do_command expects.
    static int run(ZvStream &s, Machine *m, void *parm);
    // Only the master of a machine CENTRAL_MANAGER_LIST or
    // RESOURCE_MANAGER_LIST names may name the resource manager.
    int commandFilter() override;

protected:
    int readRequest() override;
    // Expects the Configuration Lock held for read, trades it for the write
    // hold while the name changes, and ends holding it for read again.
    // Unchecked: the analysis cannot name the caller's hold.
    void act() override NO_THREAD_SAFETY_ANALYSIS;

private:
    string name;  // the resource manager's host
};
