// The transactions of job distribution across clusters:
// - DistributeJobOutboundTransaction (173, DistributeJobCmd): the main
//   cluster orders a job's job-queue daemon to send the job to the listed
//   clusters; a refusal offers those clusters the job again.
// - MetaOutboundTransaction (172, MetaCmd): a list of scale-across orders or
//   responses to another cluster's central manager; the one built here
//   reports a distributed step's arrival to the main cluster.
// Both are sent by their send queue's thread and retried three times; the
// wire forms are in docs/wire-protocol.md.
#pragma once

#include "cm/scaleacross/MetaData.h"
#include "lib/fwork/TransAction.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/ContextList.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class cmJob;
class ZvMCluster;

class DistributeJobOutboundTransaction : public OutboundTransAction {
public:
    static constexpr int RETRY_MAX = 3;

    // Copies the names; holds a reference on the job while it lives, since
    // the send queue may outlive the job's place in the queues.
    DistributeJobOutboundTransaction(cmJob *job, const Vector<string> &clusters);
    ~DistributeJobOutboundTransaction() override;
    DistributeJobOutboundTransaction(const DistributeJobOutboundTransaction &) = delete;
    DistributeJobOutboundTransaction &operator=(const DistributeJobOutboundTransaction &) = delete;

    void set_thread_control() override;
    void do_command() override;
    void enqueued(MachineQueue *q) override;
    int reInit(int attempts) override;

    cmJob *job() const { return cm_job; }
    const Vector<string> &clusterList() const { return cluster_list; }

private:
    // A refusal: every listed cluster is offered the job again.
    void postRetries();

    cmJob *cm_job;  // referenced
    Vector<string> cluster_list;
    string target;  // the job-queue daemon's machine, for the give-up line
};

// The list of orders or responses a scale-across transaction carries: it
// holds a reference on each element and neither owns nor locates them.
class MetaTransaction {
public:
    MetaTransaction() {
        _meta_data.notOwner();
        _meta_data.donotLocate();
    }
    void addMetaData(MetaData *m) {
        ContextList<MetaData>::cursor_t c = nullptr;
        _meta_data.insert_last(m, c);
    }
    MetaData *getFirstMetaData(ContextList<MetaData>::cursor_t &c) {
        _meta_data.reset(c);
        return _meta_data.next(c);
    }
    MetaData *getNextMetaData(ContextList<MetaData>::cursor_t &c) { return _meta_data.next(c); }

    ContextList<MetaData> _meta_data;
};

class MetaOutboundTransaction : public OutboundTransAction, public MetaTransaction {
public:
    static constexpr int RETRY_MAX = 3;

    MetaOutboundTransaction();
    ~MetaOutboundTransaction() override;
    MetaOutboundTransaction(const MetaOutboundTransaction &) = delete;
    MetaOutboundTransaction &operator=(const MetaOutboundTransaction &) = delete;

    void set_thread_control() override;
    void do_command() override;
    void enqueued(MachineQueue *q) override;
    // After the last retry the receiving cluster is marked down.
    int reInit(int attempts) override;

    // Queues the transaction to cluster's central manager and remembers the
    // cluster for the give-up; what ZvMCluster::queueCM answers.
    int queueCM(ZvMCluster *cluster);
    // Queues it to the main cluster's central manager: the first record in
    // force whose main flag is set. 0 when there is none or it is not up.
    int queueMainCM();

    void verifyReceipt(bool on) { verify_receipt = on; }
    bool verifyReceipt() const { return verify_receipt; }
    ZvMCluster *targetCluster() const { return target_cluster; }

private:
    Semaphore lock;  // "MetaOutboundTransaction": read while sending
    bool verify_receipt;
    ZvMCluster *target_cluster;  // referenced once queued
    string target;               // the send queue's peer, for the give-up line
};
