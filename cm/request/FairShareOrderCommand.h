// The fair-share orders (155): an administrator saves the central manager's
// fair-share table to a file, restores it from one or resets it. A restore
// or reset empties the table and orders every job-queue daemon the central
// manager knows (all must be up): the first takes the restored table, the
// others reset their data (FairShareOrderOutboundTransaction). The files
// lie directly in FAIR_SHARE_DIRECTORY: a save creates a new file there
// (mode 0600), a restore reads a regular file there; neither follows a
// symbolic link. One status integer answers (docs/wire-protocol.md, 155).
//
// Locks: no queues lock; the fair-share table's own, MachineSync and one
// machine's lock (read) at a time to list the daemons.
#pragma once

#include <memory>

#include "cm/request/UserCmd.h"
#include "lib/config/ZvFairShareParms.h"

class FairShareOrderInboundTransaction : public UserCommand {
public:
    static constexpr int FS_ORDER_NOT_RECEIVED = -6;
    static constexpr int FS_ORDER_SCHEDD_DOWN = -38;
    static constexpr int FS_ORDER_NOT_SUPPORTED = -39;
    static constexpr int FS_ORDER_NOT_ENABLED = -40;
    static constexpr int FS_ORDER_NO_PERMISSION = -41;
    static constexpr int FS_ORDER_CANT_READ_FILE = -42;
    static constexpr int FS_ORDER_CANT_WRITE_FILE = -43;

    FairShareOrderInboundTransaction(ZvStream &s, Machine *m) : UserCommand(s, m) {}
    ~FairShareOrderInboundTransaction() override;

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { fair_share_request.reset(); }

private:
    int refusal();
    int save();
    int restoreOrReset();

    std::unique_ptr<ZvFairShareParms> fair_share_request;
    bool received = false;
};
