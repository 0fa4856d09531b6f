// The clean machine request (21): an administrator names machines to be
// treated as down. Each step running on them is reported once to its
// job-queue daemon with every named machine it runs on (MachFailureCmd, 2)
// and each machine's startd is marked down, as the machine monitor does for
// machines that fall silent. The request carries the requester's MUNGE
// credential as one XDR string (empty over the Unix socket), then the names
// as a string array; it is never answered (docs/wire-protocol.md, code 21).
//
// Locks: the queues lock for all the work, inside it one machine's lock
// ("lock for machine %s") for write at a time.
#pragma once

#include "cm/request/UserCmd.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class CleanMachCommand : public UserCommand {
public:
    CleanMachCommand(ZvStream &s, Machine *m) : UserCommand(s, m), names(0, 5) {}
    ~CleanMachCommand() override;

protected:
    int readRequest() override;
    void act() override;

private:
    string credential;
    Vector<string> names;
};
