// The machine query (32): every machine group and every machine in none, or
// the machines the host list names (machine names, configured group names,
// or "others" for the members of the generated groups), then the ending
// integer (docs/wire-protocol.md, code 32). Runs without the process-wide
// thread control and without the queues lock.
#pragma once

#include <memory>
#include <vector>

#include "cm/request/UserCmd.h"
#include "lib/config/CmdParms.h"
#include "lib/config/MachineRouter.h"

class ZvMachine;
class ZvMachineGroup;

class QueryMachines : public UserCommand {
public:
    QueryMachines(ZvStream &s, Machine *m);
    ~QueryMachines() override;

    // With the flag word exactly QUERY_ALL a machine goes only when it is
    // reportable; otherwise the router decides. Expects a machine's lock held.
    int enableRoute(Element *e) override;
    void set_thread_control() override { Thread::loseControl(); }

    // The machine is of the configuration in force and its execution daemon
    // reported. Expects the machine's lock held.
    static bool reportable(ZvMachine *m);

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    // The reportable members of g as hosts; takes g's lock and each
    // member's (read).
    void addReportableMembers(ZvMachineGroup *g);
    // The machine of that name as a host when it is reportable; takes its
    // lock (read).
    void addReportableMachine(const string &name);
    // Every machine of the registry that none of groups holds, as a host:
    // a cluster whose machines were never grouped is listed all the same.
    // Takes MachineSync (read), then each group's lock (read) without it.
    void addUngroupedMachines(const std::vector<ZvMachineGroup *> &groups);

    MachineRouter mrouter;
    std::unique_ptr<QueryParms> record;
    // Whether the record was read whole; one that was not gets the ending
    // integer alone.
    bool decoded = false;
};
