// ScheddOrder<Base>: what the step orders that read an acknowledgement from
// the job-queue daemon share. An acknowledgement of 1 accepts the order; any
// other value is the daemon's final answer: it is logged and the order is
// never sent again. Only an order that did not get through (a failed body,
// end of record or reply read) is resent, within the send queue's retry
// limit. Every one goes from the central manager to a job-queue daemon.
#pragma once

#include <utility>

#include "lib/fwork/Debug.h"
#include "lib/fwork/TransAction.h"
#include "lib/fwork/ZV_RouteDaemon.h"

template <class Base>
class ScheddOrder : public Base {
public:
    template <class... Args>
    explicit ScheddOrder(Args &&...args) : Base(std::forward<Args>(args)...) {
        this->origin(ZV_XactCM);
        this->destination(ZV_XactSchedd);
    }

    int reInit(int) override {
        return refused ? OutboundTransAction::DEQUEUE : OutboundTransAction::RETRY;
    }
    bool wasRefused() const { return refused; }

protected:
    // Once the record is out: reads the acknowledgement and skips the rest
    // of the reply. A failed read or a refusal clears the error code.
    void readAck(const char *kind, const char *id, const char *host) {
        int ack = -1;
        if (this->receive_ack(ack) <= 0) {
            this->errorCode = 0;
            dprintfx(DBG_ALWAYS, "Error receiving %s ack from %s\n", kind, host);
            return;
        }
        if (ack == 1) return;
        refused = true;
        this->errorCode = 0;
        dprintfx(DBG_ALWAYS, "Schedd on %s refused %s for %s (ack=%d); it is not sent again.\n",
                 host, kind, id, ack);
    }

private:
    bool refused = false;  // the sender's thread only
};
