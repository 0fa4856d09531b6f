// Bodies: cm/daemon/ClusterTransactions.cpp.
// The transactions between the central managers of a scale-across
// configuration (184 to 186, and the first contact 104 through an inbound
// job-queue daemon of the main cluster), and the two that tell this
// cluster's job-queue daemons about a remote cluster (116, 187).
//
// 184 to 186 are served only when the connection comes from the configured
// central-manager host of the cluster they concern: the main cluster for a
// poll, the named cluster for a reset or a shutdown notice.
#pragma once

#include <memory>

#include "lib/config/ZvMCluster.h"
#include "lib/fwork/TransAction.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class Machine;
class Semaphore;
class ZvMachine;

// An outbound transaction that names its target in its log lines: the
// queue's host and port, noted as it is queued, with the queue's peer
// machine (kept by the registry: no reference is held).
class TargetedOutboundTransAction : public OutboundTransAction {
public:
    TargetedOutboundTransAction(int code, SocketType type) : OutboundTransAction(code, type) {}
    void enqueued(MachineQueue *q) override;
    const char *targetName() const { return target.c_str(); }
    // Null for a queue without a peer machine.
    Machine *targetMachine() const { return target_machine; }

private:
    string target;
    Machine *target_machine = nullptr;
};

// 184, main to local: answered 1 when the local cluster takes scale-across
// jobs; a local cluster that does is then marked up.
class PollingLocalCMOutboundTransaction : public TargetedOutboundTransAction {
public:
    explicit PollingLocalCMOutboundTransaction(ZvMCluster *cluster);
    ~PollingLocalCMOutboundTransaction() override;
    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;
    int reInit(int) override { return DEQUEUE; }
    ZvMCluster *polledCluster() const { return cluster; }

private:
    ZvMCluster *cluster;  // referenced
};

class PollingLocalCMInboundTransaction : public InboundTransAction {
public:
    PollingLocalCMInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

protected:
    void act() override;
};

// The notices 185 and 186 from a local cluster's central manager: the
// cluster's name.
class ClusterNoticeInboundTransaction : public InboundTransAction {
public:
    ClusterNoticeInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

protected:
    int readRequest() override;
    // The command's name, as its log lines give it.
    virtual const char *commandFunction() const = 0;

    string cluster_name;
};

// 185, local to main: the local cluster has (re)joined.
class LocalCMResetOutboundTransaction : public TargetedOutboundTransAction {
public:
    LocalCMResetOutboundTransaction();
    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;
    int reInit(int) override { return DEQUEUE; }
};

class LocalCMResetInboundTransaction : public ClusterNoticeInboundTransaction {
public:
    LocalCMResetInboundTransaction(ZvStream &s, Machine *m)
        : ClusterNoticeInboundTransaction(s, m) {}

protected:
    void act() override;
    const char *commandFunction() const override {
        return "virtual void LocalCMResetInboundTransaction::do_command()";
    }
};

// 186, local to main: the local cluster leaves. The destructor releases
// collector_sync, so its creator resumes once the notice was sent or given
// up.
class LocalCMShutdownOutboundTransaction : public TargetedOutboundTransAction {
public:
    LocalCMShutdownOutboundTransaction(Semaphore *sync, string *cluster_name);
    ~LocalCMShutdownOutboundTransaction() override;
    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;
    int reInit(int) override { return DEQUEUE; }
    const string &clusterName() const { return my_cluster_name; }

private:
    Semaphore *collector_sync;  // not owned
    string my_cluster_name;
};

class LocalCMShutdownInboundTransaction : public ClusterNoticeInboundTransaction {
public:
    LocalCMShutdownInboundTransaction(ZvStream &s, Machine *m)
        : ClusterNoticeInboundTransaction(s, m) {}

protected:
    void act() override;
    const char *commandFunction() const override {
        return "virtual void LocalCMShutdownInboundTransaction::do_command()";
    }
};

// 187, to a job-queue daemon: a remote cluster went down, with the ids of
// the daemon's steps whose orders there were outstanding. Resent until it
// gets through.
class ClusterDownOutboundTx : public TargetedOutboundTransAction {
public:
    ClusterDownOutboundTx(string &cluster_name, SimpleVector<string> &step_ids);
    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;
    const string &clusterName() const { return cluster_name; }
    const Vector<string> &stepIds() const { return step_id_list; }

private:
    string cluster_name;
    Vector<string> step_id_list;
};

// 116, to a job-queue daemon: send the jobs for these clusters again.
// Resent for as long as the daemon is marked up.
class RefetchJobsOutboundTx : public TargetedOutboundTransAction {
public:
    RefetchJobsOutboundTx();
    void addClusterName(const string &name) { cluster_list.insert(name); }
    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;
    // RETRY while the target machine's job-queue daemon is marked up, read
    // under the machine's lock (read); DEQUEUE once it is down.
    int reInit(int) override;
    const Vector<string> &clusterList() const { return cluster_list; }

private:
    Vector<string> cluster_list;
};

// A contact to another cluster's central manager; given up, it marks that
// cluster down.
class RemoteCMContactOutboundTransaction : public RemoteOutboundTransaction {
public:
    // cluster referenced; usage owned (may be null).
    RemoteCMContactOutboundTransaction(ZvMCluster *cluster, ZvMClusterUsage *usage,
                                       const string &my_cluster_name);
    ~RemoteCMContactOutboundTransaction() override;
    void set_thread_control() override { Thread::loseControl(); }
    void transactionFailed() override;
    // The contacted cluster's first inbound job-queue daemon, referenced; null
    // when none is configured.
    ZvMachine *firstSchedd();
    ZvMCluster *getCluster() const { return cluster; }

protected:
    ZvMCluster *cluster;  // referenced
    std::unique_ptr<ZvMClusterUsage> usage;
    string my_cluster_name;
    string target_cluster_name;
};

// 104, local to main, at start-up: this cluster's name and the main
// cluster's. When it ends after its queue sent it, and the main cluster's
// central manager is known, the reset notice (185) follows.
class FirstRemoteCMContactOutboundTransaction : public RemoteCMContactOutboundTransaction {
public:
    using RemoteCMContactOutboundTransaction::RemoteCMContactOutboundTransaction;
    ~FirstRemoteCMContactOutboundTransaction() override;
    void do_command() override;
    void enqueued(MachineQueue *) override { queued = true; }
    void transactionFailed() override;

private:
    bool queued = false;
    bool failed = false;
};
