// Inbound transactions whose work comes with their own subsystem answer
// with what they end on, a one-int acknowledgement, and do nothing else.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"

class Machine;

// Reads the rest of the request record, then answers one XDR int 1 and an
// end of record. 1 when the answer went out, else 0; a record cut off by the
// peer gets no answer and one log line.
int ack_request(ZvStream &s);

#define ZV_CM_ACK_TRANSACTION(name, base)                                \
    class name : public base {                                           \
    public:                                                              \
        name(ZvStream &s, Machine *m) : base(s, m) {}                    \
        void do_command() override { errorCode = ack_request(*stream); } \
    }

// The same, for a transaction that gives up the process-wide thread control.
#define ZV_CM_ACK_TRANSACTION_NO_CONTROL(name, base)                     \
    class name : public base {                                           \
    public:                                                              \
        name(ZvStream &s, Machine *m) : base(s, m) {}                    \
        void set_thread_control() override { Thread::loseControl(); }    \
        void do_command() override { errorCode = ack_request(*stream); } \
    }
