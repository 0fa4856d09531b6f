#include "master/MasterCommands.h"

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/CommandTable.h"
#include "lib/fwork/Debug.h"

int MasterPendingCommand::readRequest() {
    dprintfx(DBG_TRANSACTION, "@@@ %s\n", class_name);
    return 1;
}

void MasterPendingCommand::act() {
    dprintfx(DBG_ALWAYS, "%s is not built yet; the request from %s is refused.\n", class_name,
             machine != nullptr ? machine->name() : "");
    errorCode = 0;
}

void registerMasterCommands(CommandTable &t) {
    t.initCmd(ProtocolResetCmd, "ProtocolReset", CommandDriver<MasterProtocolResetCommand>::run);
    t.initCmd(HierarchicalMessageCmd, "HierarchicalMessage",
              CommandDriver<HierarchicalMessageIn>::run);
    t.initCmd(HierarchicalFailureCmd, "HierarchicalFailure",
              CommandDriver<HierarchicalFailureIn>::run);
    t.initCmd(CMheartbeatCmd, "CMheartbeat", CommandDriver<CMheartbeatCommandIn>::run);
    t.initCmd(CMnotifyCmd, "CMnotify", CommandDriver<CMnotifyCommandIn>::run);
    t.initCmd(CMrequestCmd, "CMrequest", CommandDriver<CMrequestCommandIn>::run);
    t.initCmd(CMtimeoutCmd, "CMtimeout", CommandDriver<CMtimeoutCommand>::run);
    t.initCmd(CMretiringCmd, "CMretiring", CommandDriver<CMretiringCommandIn>::run);
    t.initCmd(RESDheartbeatCmd, "RESDheartbeat", CommandDriver<RESDheartbeatCommandIn>::run);
    t.initCmd(RESDnotifyCmd, "RESDnotify", CommandDriver<RESDnotifyCommandIn>::run);
    t.initCmd(RESDrequestCmd, "RESDrequest", CommandDriver<RESDrequestCommandIn>::run);
    t.initCmd(RESDtimeoutCmd, "RESDtimeout", CommandDriver<RESDtimeoutCommand>::run);
    t.initCmd(RESDretiringCmd, "RESDretiring", CommandDriver<RESDretiringCommandIn>::run);
    t.initCmd(RegMgrHeartbeatCmd, "RegMgrHeartbeat", CommandDriver<RegMgrheartbeatCommandIn>::run);
    t.initCmd(RegMgrNotifyCmd, "RegMgrNotify", CommandDriver<RegMgrnotifyCommandIn>::run);
    t.initCmd(RegMgrRequestCmd, "RegMgrRequest", CommandDriver<RegMgrrequestCommandIn>::run);
    t.initCmd(RegMgrTimeoutCmd, "RegMgrTimeout", CommandDriver<RegMgrtimeoutCommand>::run);
    t.initCmd(RegMgrRetiringCmd, "RegMgrRetiring", CommandDriver<RegMgrretiringCommandIn>::run);
    t.initCmd(ControlCmd, "Control", CommandDriver<ControlCommand>::run);
    t.initCmd(GetScheddListTx, "GetScheddListTx",
              CommandDriver<GetScheddListInboundTransaction>::run);
    t.initCmd(DisableSavelogCmd, "DisableSavelog", CommandDriver<DisableSavelogCommandIn>::run);
    t.initCmd(CkptOrderCmd, "CkptOrder", CommandDriver<MasterCkptOrderInboundTransaction>::run);
    t.initCmd(MigrateOrderCmd, "MigrateOrder",
              CommandDriver<MasterMigrateOrderInboundTransaction>::run);
    t.initCmd(MigrateUpdateCmd, "MigrateUpdate",
              CommandDriver<MasterMigrateUpdateInboundTransaction>::run);
    t.initCmd(ConfigStatsCmd, "ConfigStats", CommandDriver<ZvConfigStatsInboundTx>::run);
    t.initCmd(RawCfgCmd, "RawCfgCmd", CommandDriver<InboundRawConfiguratorTransAction>::run);
    t.initCmd(DeregisterHostCmd, "DeregisterHostCmd", CommandDriver<DeregisterHostCommandIn>::run);
}
