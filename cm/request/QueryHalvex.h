// The Halvex query (150): the Halvex machine line's state as the control
// system gives it now, loaded into a machine object that is routed to the
// tool after the integer 1; the integer 0 when nothing can be loaded
// (docs/wire-protocol.md, code 150). The flag word, compared whole, picks
// the whole machine, some midplanes, the drain list or a set of blocks.
// Runs under the process-wide thread control.
//
// Locks: the machine object's lock ("hx_query_machine.lock", write) from
// before its load until it has been routed; inside it the loads take
// "hx_manager.lock", respectively "hx_machine.lock" (read).
#pragma once

#include <memory>

#include "cm/request/UserCmd.h"
#include "lib/config/CmdParms.h"

class HxMachine;

class QueryHalvex : public UserCommand {
public:
    QueryHalvex(ZvStream &s, Machine *m) : UserCommand(s, m) {}
    ~QueryHalvex() override;

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    // Loads the machine object the flag word asks for and, when that
    // worked, sends the success answer; false, nothing sent, otherwise.
    bool serve();
    // The success answer: 1, then the object under the reply word; a
    // midplane limit is lifted again once the object went.
    void answer(HxMachine *machine, bool limited);

    std::unique_ptr<QueryParms> record;
    bool decoded = false;
};
