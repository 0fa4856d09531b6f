// A fake region manager: builds the heartbeat report it sends to the
// central manager (transaction 206), malformed entries included, and sends
// it over a connection as the real one would.
#pragma once

#include <string>
#include <vector>

#include "lib/config/ZvMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"
#include "tests/support/MemoryStream.h"

// One machine entry of a heartbeat report.
struct HeartbeatEntry {
    std::string name;
    HeartbeatStatus_t status = HB_UP;
    // The machine object stops after its name, without its end.
    bool truncated = false;
};

// The report's bytes: the count (the entries' unless given), then each
// entry's name and routed machine object.
inline std::vector<char> heartbeatReport(const std::vector<HeartbeatEntry> &entries,
                                         int count = -1) {
    MemoryStream s(1 << 20);
    int n = count >= 0 ? count : static_cast<int>(entries.size());
    s.route(n);
    for (const HeartbeatEntry &e : entries) {
        string name(e.name.c_str());
        s.route(name);
        ZvMachine *m = new ZvMachine(e.name.c_str());
        m->get_ref("heartbeatReport");
        m->setMachineHeartbeatStatusValue(e.status);
        int machine_type = ZV_MachineType, end_spec = ZV_SpecEnd;
        s.route(machine_type);
        m->route_variable(s, ZV_VarMachineName);
        if (!e.truncated) {
            m->route_variable(s, ZV_VarMachineHeartbeatStatus);
            s.route(end_spec);
        }
        m->rel_ref("heartbeatReport");
    }
    return s.bytes();
}

// Sends one report on the connection (owned from now on) and reads the
// reply; the acknowledgement, or -1 when none came.
inline int sendHeartbeatReport(FileDesc *fd, const std::vector<char> &bytes) {
    if (fd == nullptr) return -1;
    ZvStream s(fd);
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int word = zv_route_word(ZV_XactRegMgr, ZV_XactCM, SendHeartbeatStatusCmd);
    datum d;
    d.dptr = const_cast<char *>(bytes.data());
    d.dsize = static_cast<int>(bytes.size());
    if (s.route(version) <= 0 || s.route(word) <= 0 || s.route(d) <= 0 || !s.endofrecord(TRUE))
        return -1;
    s.decode();
    int ack = -1;
    if (s.route(ack) <= 0) return -1;
    return ack;
}
