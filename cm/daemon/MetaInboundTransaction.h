// Bodies: cm/daemon/MetaInboundTransaction.cpp.
// MetaInboundTransaction (172, MetaCmd), the receiving side: the list of
// scale-across orders or responses from another cluster's central manager.
// It answers a receipt (0 accepted, -1 refused), then hands each item to
// the scale-across scheduling by its kind:
// - MetaResponseStepArrived (main cluster): the sender is received on the
//   step's distribution table;
// - MetaOrderForScheduling (local) and MetaResponseForScheduling (main):
//   the wrapped item is queued on the step the central manager is
//   synchronized on, and the step's waiter is woken;
// - MetaOrderSynchronize, MetaOrderUnSynchronize (local): the central
//   manager's synchronization with the main cluster's dispatch cycle or
//   one of its steps;
// - MetaResponseSynchronize (main): the sender is received on the
//   synchronization table.
// The sending cluster is the one whose central manager the connection
// comes from; nothing in the list names it.
//
// Locks, never nested: the sending cluster's cluster_cm_lock (read, for its
// flags), cm::_scale_across_lock (read for checks, write for changes of the
// synchronization and posts of its table), a step's _scale_across_lock
// (write). The step index's lock is taken inside the look-ups.
#pragma once

#include "cm/daemon/DistributeTransactions.h"
#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class Machine;
class MetaData;
class ZvMCluster;
class ZvStream;

class MetaInboundTransaction : public InboundTransAction, public MetaTransaction {
public:
    MetaInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}
    ~MetaInboundTransaction() override;

protected:
    int readRequest() override;
    void act() override;

private:
    // The remote cluster whose central manager the connection comes from,
    // referenced; null when the list is refused (logged).
    ZvMCluster *sendingCluster();
    void handle(MetaData *m, ZvMCluster *from);
    void stepArrived(MetaData *m, ZvMCluster *from);
    void forScheduling(MetaData *m, ZvMCluster *from);
    void synchronize(MetaData *m, ZvMCluster *from);
    void unsynchronize();
    void synchronizeResponse(ZvMCluster *from);
};
