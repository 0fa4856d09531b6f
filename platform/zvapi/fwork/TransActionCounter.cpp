/*
 * Keeps six atomic event counts, reached by type through slot, so threads can update them without
 * a lock. Relaxed order keeps each count exact but gives no consistent picture across several.
 */
#include "lib/fwork/TransActionCounter.h"

std::atomic<int> *TransActionCounter::slot(countType type) {
    switch (type) {
        case TOTAL_CONNECTIONS:
            return &totalConnections;
        case FAILED_CONNECTIONS:
            return &failedConnections;
        case TOTAL_IN_TRANSACTIONS:
            return &totalInboundTransactions;
        case FAILED_IN_TRANSACTIONS:
            return &failedInboundTransactions;
        case TOTAL_OUT_TRANSACTIONS:
            return &totalOutboundTransactions;
        case FAILED_OUT_TRANSACTIONS:
            return &failedOutboundTransactions;
    }
    return nullptr;
}

void TransActionCounter::incrData(countType type) {
    std::atomic<int> *count = slot(type);
    if (count != nullptr) count->fetch_add(1, std::memory_order_relaxed);
}

// A type without a counter yields -1, while incrData ignores it.
int TransActionCounter::getData(countType type) {
    std::atomic<int> *count = slot(type);
    return count != nullptr ? count->load(std::memory_order_relaxed) : -1;
}

void TransActionCounter::accumData(TransActionCounter *other) {
    // Needs the enumerators to be consecutive between these two, since slot's result is used here
    // without a null check.
    for (int k = TOTAL_CONNECTIONS; k <= FAILED_OUT_TRANSACTIONS; k++) {
        auto type = static_cast<countType>(k);
        slot(type)->fetch_add(other->getData(type), std::memory_order_relaxed);
    }
}
