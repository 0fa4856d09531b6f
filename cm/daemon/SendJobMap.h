// Bodies: cm/daemon/SendJobMap.cpp.
// SendJobMapOutboundTransaction (108, SendJobMapCmd): gives the job-queue
// daemon of a scale-across job the job's map and credential map, each an
// encoded buffer, either of them absent. Queued on the job's own
// job-queue daemon only; the credential map is never logged. The wire
// form is in docs/wire-protocol.md, what protects it in docs/security.md.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

struct datum;
class cmJob;

class SendJobMapOutboundTransaction : public OutboundTransAction {
public:
    static constexpr int RETRY_MAX = 3;
    // The route words the maps are encoded with: from the central manager
    // to a buffer, as a job map (105) or a credential map update (106).
    static constexpr int JOB_MAP_ROUTE = 0x3a000069;
    static constexpr int CRED_MAP_ROUTE = 0x3a00006a;

    // Takes over both buffers (each new'd, its bytes malloc'd; either may
    // be null) and copies the job's id and this cluster's name.
    SendJobMapOutboundTransaction(cmJob *job, datum *job_map, datum *cred_map);
    // Frees each buffer through an XDR free stream.
    ~SendJobMapOutboundTransaction() override;
    SendJobMapOutboundTransaction(const SendJobMapOutboundTransaction &) = delete;
    SendJobMapOutboundTransaction &operator=(const SendJobMapOutboundTransaction &) = delete;

    void set_thread_control() override;
    void do_command() override;
    void enqueued(MachineQueue *q) override;
    int reInit(int attempts) override;

    const string &jobId() const { return jobid; }
    const string &clusterName() const { return cluster_name; }

private:
    // Sends the flag, then the buffer when there is one; false on failure,
    // logged with the map's name.
    bool sendMap(datum *map, const char *flag_line, const char *buffer_line);
    bool fail(const char *format);

    datum *job_map;   // owned
    datum *cred_map;  // owned
    string cluster_name;
    string jobid;
    string target;  // the daemon's host, for the log lines
};
