// Forwarded execution-daemon information (ForwardStartdInfoTransaction,
// 228): the transaction only stores the report's bytes for the forwarded
// information thread (cm::process_forward_startd_info_work_items), which
// hands each report to the thread pool as one work item. Wire form:
// docs/wire-protocol.md.
#pragma once

#include "cm/daemon/InboundColTransAction.h"
#include "lib/fwork/NetStream.h"
#include "lib/thread/ThreadPool.h"

class cmMachine;

// The route word a stored report is decoded with: from the resource
// manager to the central manager, code 228.
constexpr int FORWARD_STARTD_INFO_ROUTE = static_cast<int>(0xc30000e4u);

class ForwardStartdInfoInboundTransaction : public InboundColTransAction {
public:
    ForwardStartdInfoInboundTransaction(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}
    ~ForwardStartdInfoInboundTransaction() override;

    // Only a manager machine or one whose stanza runs an execution daemon
    // may report machines.
    int commandFilter() override;
    // Waits on the network only.
    void set_thread_control() override;

protected:
    // Reads the buffer.
    int readRequest() override;
    // Queues the buffer; no reply.
    void act() override;

private:
    datum *buffer = nullptr;  // owned until queued
};

class ForwardStartdInfoWorkItem : public WorkItem {
public:
    // Takes over data (a heap holder whose bytes are malloc'd); neither may
    // be null.
    ForwardStartdInfoWorkItem(cmMachine *machine, datum *data);
    ~ForwardStartdInfoWorkItem() override;

    // Decodes the report's machine groups, each into the central manager's
    // group of that name, with a surrogate transaction of code 228 as the
    // thread's current one; frees the bytes. Always a new result.
    ResultItem *do_work() override;

    cmMachine *cm_machine;  // the sender; not counted
    datum *data;            // owned
};
