#include "lib/fwork/TransActionCounter.h"

int *TransActionCounter::slot(countType type) {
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
    int *count = slot(type);
    if (count == nullptr) return;
    dataLock.p();
    ++*count;
    dataLock.v();
}

int TransActionCounter::getData(countType type) {
    int *count = slot(type);
    if (count == nullptr) return -1;
    dataLock.pr();
    int n = *count;
    dataLock.v();
    return n;
}
