// The run function of every command-table entry: creates the transaction for
// the connection, counts it against the peer machine, lets its filter refuse
// it, runs it until it is done, gives up the thread control, counts a
// failure and releases it. Returns 1 when the transaction finished well on a
// stream that still has its connection, else 0.
//
// The caller supplies a machine (the framework never passes null) and
// catches what a transaction throws (and counts that failure); the
// transaction is released on that path too.
#pragma once

#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/TransAction.h"
#include "lib/thread/Thread.h"

class ZvStream;

template <class CMD>
class CommandDriver {
public:
    static int run(ZvStream &s, Machine *m, void *parm) {
        CMD *cmd = new CMD(s, m);
        cmd->get_ref();
        dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n",
                 __PRETTY_FUNCTION__, static_cast<void *>(cmd), cmd->display_ref());
        int result;
        try {
            result = drive(cmd, m, parm);
        } catch (...) {
            release(cmd, __PRETTY_FUNCTION__);
            throw;
        }
        release(cmd, __PRETTY_FUNCTION__);
        return result;
    }

private:
    static int drive(CMD *cmd, Machine *m, void *parm) {
        cmd->setParm(parm);
        TransActionCounter *counter = m->getCounter();
        counter->incrData(TransActionCounter::TOTAL_IN_TRANSACTIONS);
        if (cmd->commandFilter()) {
            dprintfx(DBG_CATALOG | DBG_FILTER, 30, 1,
                     "%1$s: Filter prevented transaction from executing.\n", dprintf_command());
        } else {
            while (cmd->reExecute() == 0) {
            }
            Thread::loseControl();
        }
        if (cmd->getErrorCode() == 0) counter->incrData(TransActionCounter::FAILED_IN_TRANSACTIONS);
        return cmd->getStreamStatus();
    }

    // Logged under the name of run, as the increment is.
    static void release(CMD *cmd, const char *function) {
        dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", function,
                 static_cast<void *>(cmd), cmd->display_ref() - 1);
        cmd->rel_ref();
    }
};
