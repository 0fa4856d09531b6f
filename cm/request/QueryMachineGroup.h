// The machine-group query (230): every configured machine group, or the
// groups the host list names (by group name, or by the name of a member
// machine), then the ending integer (docs/wire-protocol.md, code 230).
// Generated groups are never sent. Runs without the process-wide thread
// control and without the queues lock.
#pragma once

#include <memory>

#include "cm/request/UserCmd.h"
#include "lib/config/CmdParms.h"
#include "lib/config/MachineRouter.h"

class QueryMachineGroup : public UserCommand {
public:
    QueryMachineGroup(ZvStream &s, Machine *m);
    ~QueryMachineGroup() override;

    // With the flag word exactly QUERY_ALL a member machine goes only when
    // it is of the configuration in force; otherwise the router decides.
    // Expects a machine's lock held.
    int enableRoute(Element *e) override;
    void set_thread_control() override { Thread::loseControl(); }

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    // The group of the machine of that name, when the machine is reportable
    // and its group a configured one.
    void addGroupOfMachine(const string &name);

    MachineRouter mrouter;
    std::unique_ptr<QueryParms> record;
    // Whether the record was read whole; one that was not gets the ending
    // integer alone.
    bool decoded = false;
};
