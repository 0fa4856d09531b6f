// Per-machine counts of connections and of inbound and outbound
// transactions, total and failed. One per machine, reached by its getCounter.
#pragma once

#include <atomic>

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

    TransActionCounter() = default;
    TransActionCounter(const TransActionCounter &) = delete;
    TransActionCounter &operator=(const TransActionCounter &) = delete;

    // Adds one to the count the type names; an unknown type changes nothing.
    void incrData(countType type);
    // One count as it stands; -1 for an unknown type.
    int getData(countType type);
    // Adds every count of other into this one (sums over machines).
    void accumData(TransActionCounter *other);

    // Each count stands alone, so each is atomic: every connection from one
    // machine counts here, and a lock taken by all of them at once became
    // the daemon's busiest one.
    std::atomic<int> totalConnections{0};
    std::atomic<int> failedConnections{0};
    std::atomic<int> totalInboundTransactions{0};
    std::atomic<int> failedInboundTransactions{0};
    std::atomic<int> totalOutboundTransactions{0};
    std::atomic<int> failedOutboundTransactions{0};

private:
    std::atomic<int> *slot(countType type);
};
