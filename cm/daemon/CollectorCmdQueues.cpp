// The send queues of the collector-side transactions: the execution
// daemons' and each peer's local queue.
#include "cm/core/cm.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/TransAction.h"

// Returns 0 without queuing tx when machine is null. With no configuration in force, verifyQueue
// is given port 0.
int cm::queueStartd(Machine *machine, OutboundTransAction *tx) {
    if (machine == nullptr) return 0;
    ZvCluster *cluster = ZvConfig::this_cluster;
    int port = cluster != nullptr ? cluster->get_startd_stream_port() : 0;
    return verifyQueue(machine, ZV_XactStartd, port)->enqueue(tx);
}

int cm::queueLocal(Machine *peer, OutboundTransAction *tx) {
    if (peer == nullptr) return 0;
    MachineQueue *queue = nullptr;
    {
        // The lock spans both the search and the insertion, so two threads asking for the same new
        // peer cannot each add a queue. It is released before enqueue; the raw pointer stays good
        // as the list grows, because the list holds owning pointers and not the queues themselves.
        std::lock_guard<std::mutex> hold(local_queues_mtx);
        for (const std::unique_ptr<MachineQueue> &q : local_queues)
            if (q->peer() == peer) queue = q.get();
        if (queue == nullptr) {
            local_queues.push_back(std::make_unique<MachineQueue>(peer));
            queue = local_queues.back().get();
        }
    }
    return queue->enqueue(tx);
}
