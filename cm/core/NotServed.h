// Inbound transactions whose work comes with their own subsystem and is not
// built yet: they refuse their request rather than let the sender take it
// as done.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"

class Machine;

// For a request read to the end of its record (so that closing does not
// reset the connection before the refusal arrives): answers one XDR int -1
// and an end of record, and logs, once per code in this process, that the
// code is not served yet. Always 0: the transaction counts as failed.
int refuse_not_served(ZvStream &s, int code);

#define ZV_CM_NOT_SERVED_TRANSACTION(name, base)                                \
    class name : public base {                                                  \
    public:                                                                     \
        name(ZvStream &s, Machine *m) : base(s, m) {}                           \
                                                                                \
    protected:                                                                  \
        void act() override {                                                   \
            errorCode = refuse_not_served(*stream, zv_route_code(routeFlag())); \
        }                                                                       \
    }

// The same, for a transaction that gives up the process-wide thread control.
#define ZV_CM_NOT_SERVED_TRANSACTION_NO_CONTROL(name, base)                     \
    class name : public base {                                                  \
    public:                                                                     \
        name(ZvStream &s, Machine *m) : base(s, m) {}                           \
        void set_thread_control() override { Thread::loseControl(); }           \
                                                                                \
    protected:                                                                  \
        void act() override {                                                   \
            errorCode = refuse_not_served(*stream, zv_route_code(routeFlag())); \
        }                                                                       \
    }
