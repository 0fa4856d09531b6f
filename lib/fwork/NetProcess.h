// Bodies: platform/zvapi/fwork/NetProcess.cpp (setEuid, unsetEuid).
// The network-process base: what every program that talks to the daemons
// answers when nobody replaces it.
#pragma once

#include <sys/types.h>

class NetProcess {
public:
    NetProcess() {}
    virtual ~NetProcess() {}
    NetProcess(const NetProcess &) = delete;
    NetProcess &operator=(const NetProcess &) = delete;

    virtual void listen() {}
    // No datagram port.
    virtual int netprocessDgramPort() { return 0; }
    // No Unix datagram socket.
    virtual const char *netprocessUnixDgramPath() { return nullptr; }

    void setMyEffectiveUid(uid_t uid) {
        my_euid = uid;
        effective_uid = uid;
    }
    uid_t myEffectiveUid() const { return my_euid; }

    // The effective user id is the whole process's: setEuid makes it uid
    // (0: act as root) until unsetEuid gives back the one it replaced. One
    // switch at a time; a second setEuid waits for the first's unsetEuid.
    // 0 done; -1 with errno when the system refused (nothing is held then).
    static int setEuid(uid_t uid);
    static int unsetEuid();

protected:
    uid_t my_euid = 0;
    uid_t effective_uid = 0;
};
