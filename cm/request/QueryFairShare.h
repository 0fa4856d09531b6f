// The fair-share query (154): an administrator's view of the allocated,
// used and used Halvex shares of users and groups under the backfill
// scheduler with fair share on, with the settings and the time; else a
// negative status alone (docs/wire-protocol.md, code 154). Runs under the
// process-wide thread control.
#pragma once

#include <ctime>
#include <memory>

#include "cm/request/UserCmd.h"
#include "lib/config/CmdParms.h"

class QueryFairShareInboundTransaction : public UserCommand {
public:
    // Status codes, the first integer of the reply.
    static constexpr int API_NO_PERMISSION = -41;
    static constexpr int API_NOT_SUPPORTED = -39;
    static constexpr int API_NOT_ENABLED = -40;

    QueryFairShareInboundTransaction(ZvStream &s, Machine *m);
    ~QueryFairShareInboundTransaction() override;

    time_t current_time;
    int fair_share_total_shares;
    int fair_share_interval;
    int number_of_entries = 0;
    Vector<string> entry_names;
    Vector<int> entry_types;
    Vector<int> allocated_shares;
    Vector<int> used_shares;
    Vector<int> used_hx_shares;

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    // The refusal's code, or 0.
    int status();
    // Sends the fields after the count; false at the first that fails.
    bool sendEntries();

    std::unique_ptr<QueryParms> record;
};
