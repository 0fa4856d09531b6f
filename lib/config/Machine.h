// The registry base of every machine object: its name and what the stream
// forms need to know about the daemons on it, the last protocol version they
// spoke. A transaction's thread names its peer machine (Thread), so encoders
// and decoders can choose the form the peer understands.
//
// This is the part the context lists need; the registry, the reference log
// and the sender version come with the machine objects.
#pragma once

#include "lib/fwork/NetRecordStream.h"
#include "lib/sdo/Context.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/Thread.h"
#include "lib/util/String.h"

class Machine : public Context {
public:
    // A machine not heard from yet is taken to speak this system's version.
    explicit Machine(const char *name)
        : _name(name), protocol_lock(1, 0, Semaphore::SEM_DEFAULT),
          last_known_version(ZV_PROTOCOL_VERSION) {}
    ~Machine() override {}

    const char *name() const { return _name.c_str(); }

    // Takes and releases the "protocol lock" (read).
    int getLastKnownVersion() {
        ZV_LOCK_READ(protocol_lock, PROTOCOL_LOCK);
        int v = last_known_version;
        ZV_LOCK_RELEASE(protocol_lock, PROTOCOL_LOCK);
        return v;
    }
    // Takes and releases the "protocol lock" (write).
    void setLastKnownVersion(int version) {
        ZV_LOCK_WRITE(protocol_lock, PROTOCOL_LOCK);
        last_known_version = version;
        ZV_LOCK_RELEASE(protocol_lock, PROTOCOL_LOCK);
    }

    // The last known version of the calling thread's peer machine; -1 when
    // the thread has no Thread object or runs no transaction with a machine.
    static int peerVersion() {
        Thread *t = Thread::getThread();
        Machine *m = t != nullptr ? t->getRemoteMachine() : nullptr;
        return m != nullptr ? m->getLastKnownVersion() : -1;
    }

private:
    static constexpr const char *PROTOCOL_LOCK = "protocol lock";

    const string _name;

    Semaphore protocol_lock;
    // State below is protected by protocol_lock.
    int last_known_version;
};
