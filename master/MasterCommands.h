// The master's inbound transactions: the 27 codes of its command table. The
// handling of each is not built yet: each logs its "@@@ " line, reads its
// request record, logs its refusal and fails; no answer is sent, so the
// peer sees the connection end (docs/wire-protocol.md).
#pragma once

#include "lib/fwork/TransAction.h"

class CommandTable;

// The master's table: one entry per transaction code 0 to 266.
constexpr int MASTER_COMMAND_TABLE_SIZE = 267;

// Registers the 27 entries in their fixed order.
void registerMasterCommands(CommandTable &t);

// The shared form of a transaction whose handling is not built yet.
class MasterPendingCommand : public InboundTransAction {
public:
    MasterPendingCommand(ZvStream &s, Machine *m, const char *name)
        : InboundTransAction(s, m), class_name(name) {}

protected:
    // Logs the arrival only: the body is skipped whole before the refusal.
    int readRequest() override;
    void act() override;

private:
    const char *class_name;
};

#define ZV_MASTER_PENDING(Class)                                               \
    class Class : public MasterPendingCommand {                                \
    public:                                                                    \
        Class(ZvStream &s, Machine *m) : MasterPendingCommand(s, m, #Class) {} \
    };

ZV_MASTER_PENDING(MasterProtocolResetCommand)
ZV_MASTER_PENDING(HierarchicalMessageIn)
ZV_MASTER_PENDING(HierarchicalFailureIn)
ZV_MASTER_PENDING(CMheartbeatCommandIn)
ZV_MASTER_PENDING(CMnotifyCommandIn)
ZV_MASTER_PENDING(CMrequestCommandIn)
ZV_MASTER_PENDING(CMtimeoutCommand)
ZV_MASTER_PENDING(CMretiringCommandIn)
ZV_MASTER_PENDING(RESDheartbeatCommandIn)
ZV_MASTER_PENDING(RESDnotifyCommandIn)
ZV_MASTER_PENDING(RESDrequestCommandIn)
ZV_MASTER_PENDING(RESDtimeoutCommand)
ZV_MASTER_PENDING(RESDretiringCommandIn)
ZV_MASTER_PENDING(RegMgrheartbeatCommandIn)
ZV_MASTER_PENDING(RegMgrnotifyCommandIn)
ZV_MASTER_PENDING(RegMgrrequestCommandIn)
ZV_MASTER_PENDING(RegMgrtimeoutCommand)
ZV_MASTER_PENDING(RegMgrretiringCommandIn)
ZV_MASTER_PENDING(ControlCommand)
ZV_MASTER_PENDING(GetScheddListInboundTransaction)
ZV_MASTER_PENDING(DisableSavelogCommandIn)
ZV_MASTER_PENDING(MasterCkptOrderInboundTransaction)
ZV_MASTER_PENDING(MasterMigrateOrderInboundTransaction)
ZV_MASTER_PENDING(MasterMigrateUpdateInboundTransaction)
ZV_MASTER_PENDING(ZvConfigStatsInboundTx)
ZV_MASTER_PENDING(InboundRawConfiguratorTransAction)
ZV_MASTER_PENDING(DeregisterHostCommandIn)

#undef ZV_MASTER_PENDING
