// The cluster query (18): the local cluster object, or the cluster's energy
// coefficients, then the ending integer (docs/wire-protocol.md, code 18).
// Runs under the process-wide thread control.
#pragma once

#include <memory>

#include "cm/request/UserCmd.h"
#include "lib/config/CmdParms.h"

class cmMachine;

class QueryClusters : public UserCommand {
public:
    QueryClusters(ZvStream &s, Machine *m);
    ~QueryClusters() override;

    // Route the cluster object, respectively its energy coefficients, to the
    // handler's stream; 1 on success, 0 on failure. cm::send_cluster_status
    // calls them with a null machine.
    static int send_status_all(cmMachine *m, void *handler);
    static int send_energy_coeffs(cmMachine *m, void *handler);

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    std::unique_ptr<QueryParms> record;
    // Whether the record was read whole; one that was not gets the ending
    // integer alone.
    bool decoded = false;
};
