// The priority request (38): sets or adjusts, within 0 to 100, the user
// priority of the steps its job and step lists name. Each changed step is
// re-filed under its new priority and its job-queue daemon told
// (JobPrioCommand, 5). The answer comes after the selection and before any
// change: -1 when nothing was found or an examined step was refused, yet
// the permitted steps change (docs/wire-protocol.md, code 38).
//
// Locks: the selection under the scans' read locks; the changes under the
// queues lock (write), then each step's lock (write).
#pragma once

#include <memory>

#include "cm/request/UserCmd.h"
#include "lib/config/ZvPrioParms.h"

class cmStep;

class PrioCommand : public UserCommand {
public:
    PrioCommand(ZvStream &s, Machine *m);
    // Asks for a negotiation pass when a queue changed.
    ~PrioCommand() override;

    // Selects the step; asked again for each selected step under the queues
    // lock. Takes no lock.
    int check_step(cmStep *step) override;
    // Re-files one step under its new priority; runs under the queues lock
    // act holds.
    void process_step(cmStep *step) override;
    // The priority a step at current gets: the value, or current plus the
    // value, clamped to 0..100.
    int calc_new_prio(int current) const;

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    std::unique_ptr<ZvPrioParms> record;
    // 1 until an examined step is refused for want of a right.
    int authorized;
};
