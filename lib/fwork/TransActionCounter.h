// Per-machine counts of connections and of inbound and outbound
// transactions, total and failed. One per machine, reached by its getCounter.
#pragma once

#include "lib/thread/Semaphore.h"

class TransActionCounter {
public:
    enum countType {
        TOTAL_CONNECTIONS = 0,
        FAILED_CONNECTIONS = 1,
        TOTAL_IN_TRANSACTIONS = 2,
        FAILED_IN_TRANSACTIONS = 3,
        TOTAL_OUT_TRANSACTIONS = 4,
        FAILED_OUT_TRANSACTIONS = 5,
    };

    TransActionCounter() : dataLock(1, 0) {}
    TransActionCounter(const TransActionCounter &) = delete;
    TransActionCounter &operator=(const TransActionCounter &) = delete;

    // Adds one to the count the type names; an unknown type changes nothing.
    // Takes and releases dataLock.
    void incrData(countType type);
    // A snapshot of one count, taken under dataLock; -1 for an unknown type.
    int getData(countType type);

    Semaphore dataLock;
    // State below is guarded by dataLock.
    int totalConnections = 0;
    int failedConnections = 0;
    int totalInboundTransactions = 0;
    int failedInboundTransactions = 0;
    int totalOutboundTransactions = 0;
    int failedOutboundTransactions = 0;

private:
    int *slot(countType type);
};
