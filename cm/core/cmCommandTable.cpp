/*
 * Fills the daemon's command table at start-up, tying each command code to a label and to the
 * function that runs when that command comes in. The base class is initialized first, then the
 * table is fetched and the entries are added one after another. Nearly all of them go through
 * CommandDriver, a template that turns a handler class into a plain run function, so supporting a
 * command means writing a class and adding one entry. Several codes may share a handler class, and
 * a label is free text that need not match the name of its code.
 */
#include "cm/core/cm.h"
#include "cm/daemon/CkptTransactions.h"
#include "cm/daemon/CollectorTransactions.h"
#include "cm/daemon/DaemonTransactions.h"
#include "cm/daemon/ScheddTransactions.h"
#include "cm/request/JobControlCommands.h"
#include "cm/request/QueryCommands.h"
#include "cm/reservation/ReservationCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/CommandTable.h"

void cm::initialize(int argc, char **argv) {
    // The base class's set-up comes before the table is fetched and filled, so the entries below
    // are added on top of whatever it prepares.
    ZvNetProcess::initialize(argc, argv);
    CommandTable *t = commandTable();
    t->initCmd(PrioCmd, "Prio", CommandDriver<PrioCommand>::run);
    t->initCmd(QueryClustersCmd, "QueryClusters", CommandDriver<QueryClusters>::run);
    t->initCmd(QueryJobsCmd, "QueryJobs", CommandDriver<QueryJobs>::run);
    // Shares its handler class with QueryJobsCmd, so a change to QueryJobs affects both queries.
    // The two codes keep separate labels, which tells them apart wherever the label is shown.
    t->initCmd(QueryJobScheddCmd, "QueryJobSchedd", CommandDriver<QueryJobs>::run);
    t->initCmd(QueryMachinesCmd, "QueryMachines", CommandDriver<QueryMachines>::run);
    t->initCmd(QueryHxCmd, "QueryHalvex", CommandDriver<QueryHalvex>::run);
    t->initCmd(StartCmd, "Start", CommandDriver<StartCommand>::run);
    t->initCmd(RemoveCmd, "Remove", CommandDriver<RemoveCommand>::run);
    t->initCmd(HoldCmd, "Hold", CommandDriver<HoldCommand>::run);
    t->initCmd(OrderUserCmd, "OrderUser", CommandDriver<OrderUserCommand>::run);
    t->initCmd(OrderJobCmd, "OrderJob", CommandDriver<OrderJobCommand>::run);
    t->initCmd(JobModifyCmd, "ModifyJob", CommandDriver<ModifyJobInboundTransaction>::run);
    t->initCmd(RunSchedulerCmd, "RunScheduler", CommandDriver<RunSchedulerInboundTransaction>::run);
    // Not to be confused with JobPreemptedCmd further down, which has a handler class of its own
    // and a label that differs by two letters, PreemptedJob against PreemptJob.
    t->initCmd(JobPreemptCmd, "PreemptJob", CommandDriver<PreemptJobInboundTransaction>::run);
    t->initCmd(DaemonInfoCmd, "DaemonInfo", CommandDriver<DaemonInfoInboundTransaction>::run);
    // One of the five codes that cm::peerMaySend lets through from another central manager's
    // machine. The others are MetaCmd, PollingLocalCMCmd, LocalCMResetCmd and LocalCMShutdownCmd.
    // Taking one of these entries out, or changing its code, has to be matched there.
    t->initCmd(MoveJobCmd, "MoveJob", CommandDriver<MoveJobInboundTransaction>::run);
    t->initCmd(MoveSpoolJobsCmd, "MoveSpoolJobs",
               CommandDriver<MoveSpoolJobsInboundTransaction>::run);
    t->initCmd(DrainCmd, "Drain", CommandDriver<DrainInboundTransaction>::run);
    t->initCmd(ResumeCmd, "Resume", CommandDriver<ResumeInboundTransaction>::run);
    t->initCmd(DrainClassCmd, "DrainClass", CommandDriver<DrainClassInboundTransaction>::run);
    t->initCmd(ResumeClassCmd, "ResumeClass", CommandDriver<ResumeClassInboundTransaction>::run);
    t->initCmd(FlushCmd, "Flush", CommandDriver<FlushInboundTransaction>::run);
    t->initCmd(QueryMachineGroupCmd, "QueryMachineGroup", CommandDriver<QueryMachineGroup>::run);
    t->initCmd(QueryJobQueueSummaryCmd, "QueryJobQueueSummary",
               CommandDriver<QueryJobQueueSummary>::run);
    t->initCmd(JobNewCmd, "JobNew", CommandDriver<JobNewCommand>::run);
    t->initCmd(JobStartedCmd, "JobStarted", CommandDriver<JobStartedCommand>::run);
    // The Remote codes are bound to the same handler classes as their plain counterparts: started,
    // rejected, vacated, removed, completed, the schedd reset and, further down, starting. A
    // change to such a class therefore acts on both forms, and a handler that must treat them
    // differently has to tell them apart itself.
    t->initCmd(RemoteJobStartedCmd, "RemoteJobStarted", CommandDriver<JobStartedCommand>::run);
    t->initCmd(JobRejectedCmd, "JobRejected", CommandDriver<JobRejectedCommand>::run);
    t->initCmd(RemoteJobRejectedCmd, "RemoteJobRejected", CommandDriver<JobRejectedCommand>::run);
    t->initCmd(JobVacatedCmd, "JobVacated", CommandDriver<JobVacatedCommand>::run);
    t->initCmd(RemoteJobVacatedCmd, "RemoteJobVacated", CommandDriver<JobVacatedCommand>::run);
    t->initCmd(JobRemovedCmd, "JobRemoved", CommandDriver<JobRemovedCommand>::run);
    t->initCmd(RemoteJobRemovedCmd, "RemoteJobRemoved", CommandDriver<JobRemovedCommand>::run);
    t->initCmd(JobCompletedCmd, "JobCompleted", CommandDriver<JobCompletedCommand>::run);
    t->initCmd(RemoteJobCompletedCmd, "RemoteJobCompleted",
               CommandDriver<JobCompletedCommand>::run);
    t->initCmd(ScheddResetCmd, "ScheddReset", CommandDriver<ScheddResetCommand>::run);
    t->initCmd(RemoteScheddResetCmd, "RemoteScheddReset", CommandDriver<ScheddResetCommand>::run);
    // Together with the shutdown entry below, this takes in the notices of local clusters. The
    // sending side of the shutdown notice is cm::notifyMainClusterOfShutdown.
    t->initCmd(LocalCMResetCmd, "LocalCMResetCmd",
               CommandDriver<LocalCMResetInboundTransaction>::run);
    t->initCmd(CleanMachCmd, "CleanMachCmd", CommandDriver<CleanMachCommand>::run);
    t->initCmd(RecurringJobArrivedCmd, "RecurringJobArrived",
               CommandDriver<RecurringJobArrivedCommand>::run);
    // Meta transactions carry different kinds of data under a single code.
    // cm::distributed_step_arrived, for one, sends its step-arrived response in a
    // MetaOutboundTransaction.
    t->initCmd(MetaCmd, "MetaCmd", CommandDriver<MetaInboundTransaction>::run);
    t->initCmd(DistributeFailCmd, "DistributeFailCmd",
               CommandDriver<DistributeFailInboundTransaction>::run);
    // The receiving end of the polls that cm::pollingLocalCM queues for local clusters that are
    // not up.
    t->initCmd(PollingLocalCMCmd, "PollingLocalCMCmd",
               CommandDriver<PollingLocalCMInboundTransaction>::run);
    t->initCmd(ScheddInfoCmd, "ScheddInfo", CommandDriver<ScheddInfoCommand>::run);
    t->initCmd(ScheddShutdownCmd, "ScheddShutdown", CommandDriver<ScheddShutdownCommand>::run);
    t->initCmd(LocalCMShutdownCmd, "LocalCMShutdownCmd",
               CommandDriver<LocalCMShutdownInboundTransaction>::run);
    t->initCmd(CleanMachCmd, "CleanMachCmd", CommandDriver<CleanMachCommand>::run);
    // A different code and handler class from ScheddInfoCmd above, although both entries carry the
    // label ScheddInfo; the label alone does not tell which of the two ran.
    t->initCmd(ScheddInfoTransaction, "ScheddInfo",
               CommandDriver<ScheddInfoInboundTransaction>::run);
    t->initCmd(CkptUpdateCmd, "CkptUpdate", CommandDriver<CmCkptUpdateInboundTransaction>::run);
    t->initCmd(MigrateOrderCmd, "MigrateOrder",
               CommandDriver<CmMigrateOrderInboundTransaction>::run);
    t->initCmd(MigrateUpdateCmd, "MigrateUpdate",
               CommandDriver<CmMigrateUpdateInboundTransaction>::run);
    t->initCmd(JobPreemptedCmd, "PreemptedJob", CommandDriver<JobPreemptedInboundTransaction>::run);
    t->initCmd(JobResumedCmd, "ResumedJob", CommandDriver<JobResumedInboundTransaction>::run);
    t->initCmd(JobStartingCmd, "StartingJob", CommandDriver<JobStartingInboundTransaction>::run);
    // The label here is RemoteStartingJob, with the words in another order than in the code's name
    // and in the other Remote labels. Whoever searches by label has to look for this form.
    t->initCmd(RemoteJobStartingCmd, "RemoteStartingJob",
               CommandDriver<JobStartingInboundTransaction>::run);
    t->initCmd(StepLimitCmd, "StepLimitCmd", CommandDriver<StepLimitInboundTransaction>::run);
    t->initCmd(QueryClassesCmd, "QueryClasses", CommandDriver<QueryClassesInboundTransaction>::run);
    t->initCmd(MakeReservationCmd, "MakeReservation",
               CommandDriver<MakeReservationInboundTransaction>::run);
    t->initCmd(ChangeReservationCmd, "ChangeReservation",
               CommandDriver<ChangeReservationInboundTransaction>::run);
    t->initCmd(RemoveReservationCmd, "RemoveReservation",
               CommandDriver<RemoveReservationInboundTransaction>::run);
    t->initCmd(JobBindCmd, "JobBind", CommandDriver<JobBindInboundTransaction>::run);
    t->initCmd(QueryReservationsCmd, "QueryReservations",
               CommandDriver<QueryReservationsInboundTransaction>::run);
    t->initCmd(ReservationSyncCmd, "ReservationSync",
               CommandDriver<ReservationSyncInboundTransaction>::run);
    // This label begins with a small letter, unlike the rest, which matters to a search that
    // respects case.
    t->initCmd(SendFairShareDataCmd, "sendFairShareData",
               CommandDriver<SendFairShareDataInboundTransaction>::run);
    t->initCmd(QueryFairShareCmd, "QueryFairShare",
               CommandDriver<QueryFairShareInboundTransaction>::run);
    t->initCmd(FairShareOrderCmd, "FairShareOrder",
               CommandDriver<FairShareOrderInboundTransaction>::run);
    t->initCmd(SendDaemonsRunsHereCmd, "SendDaemonsRunsHere",
               CommandDriver<SendCMDaemonsRunsHereInboundTransaction>::run);
    t->initCmd(SendHeartbeatStatusCmd, "SendHeartbeatStatus",
               CommandDriver<HeartbeatStatusInboundTransaction>::run);
    t->initCmd(ForwardStartdInfoTransaction, "ForwardStartdInfo",
               CommandDriver<ForwardStartdInfoInboundTransaction>::run);
    t->initCmd(HxEventListenerCmd, "HxEventListenerCmd",
               CommandDriver<HxBlockEventListenerInboundTransaction>::run);
    t->initCmd(SendEnergyAwareInfoTransaction, "SendEnergyAwareInfo",
               CommandDriver<SendEnergyAwareInfoInboundTransaction>::run);
    t->initCmd(SendChgPowerStateRetCodeCmd, "SendChgPowerStateRetCode",
               CommandDriver<ChgPowerStateCmdInboundTransaction>::run);
    t->initCmd(HxClearDrainedCmd, "HxClearDrained", CommandDriver<HxClearDrainedCommand>::run);
    t->initCmd(HxBlockFreeCmd, "HxBlockFreeCmd", CommandDriver<HxBlockFreeInboundTransaction>::run);
    // The one entry that names the class's own run function directly instead of going through
    // CommandDriver. That function must therefore itself have the signature initCmd expects, and
    // whatever CommandDriver does around a handler does not happen for this command.
    t->initCmd(RESDnotifyCmd, "RESDnotify", RESDnotifyInboundTransaction::run);
}
