// The verification of execution daemons (VerifyStartdCmd, 50): to a
// resource manager above version 233 one transaction with every name, to
// older ones each execution daemon gets its own, with its own name. Body:
// an XDR int count, then that many texts; the peer answers one int.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/util/String.h"

class VerifyJobsOutboundTransaction : public OutboundTransAction {
public:
    // Holds a reference on the set until the transaction ends.
    explicit VerifyJobsOutboundTransaction(ZvNetProcess::StartdTable *names);
    ~VerifyJobsOutboundTransaction() override;
    VerifyJobsOutboundTransaction(const VerifyJobsOutboundTransaction &) = delete;
    VerifyJobsOutboundTransaction &operator=(const VerifyJobsOutboundTransaction &) = delete;

    void set_thread_control() override;
    void do_command() override;
    ZvNetProcess::StartdTable *names() const { return table; }

private:
    ZvNetProcess::StartdTable *table;
};

class VerifyStartdOutboundTransaction : public OutboundTransAction {
public:
    explicit VerifyStartdOutboundTransaction(const string &name);

    void set_thread_control() override;
    void do_command() override;
    const string &name() const { return machine_name; }

private:
    string machine_name;
};
