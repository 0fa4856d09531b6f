// One record per listening socket of a daemon: the socket, the listener
// thread that serves it and the identity it reports.
#pragma once

#include <pthread.h>

#include <cstdlib>

#include "lib/fwork/NetRecordStream.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/util/CString.h"
#include "lib/util/String.h"

class FileDesc;

class ListenInfo {
public:
    ListenInfo() {}
    // Not virtual: records are deleted through their own type.
    ~ListenInfo() {
        if (socket != nullptr) {
            socket->close();
            delete socket;
        }
        socket = nullptr;
    }
    ListenInfo(const ListenInfo &) = delete;
    ListenInfo &operator=(const ListenInfo &) = delete;

    virtual void close() {
        if (socket != nullptr) socket->close();
    }
    // A connection to this listener from inside the process; none by default.
    virtual FileDesc *localConnect() { return nullptr; }
    virtual string &identity() { return _id; }

    ZvSocket *socket = nullptr;  // owned; null until the listener opens it
    int thread_state = 1;
    pthread_t thread_id{};
    int zv_thread_id = -1;
    String _id;
    SecurityMethod security_method = SEC_NOT_SET;
};

// A TCP port.
class InetListenInfo : public ListenInfo {
public:
    InetListenInfo() {}
    ~InetListenInfo() { std::free(service); }

    void setService(const char *name) {
        std::free(service);
        service = strdupx(name);
    }

    int port = 0;                   // 0: an ephemeral port
    int bound_port = -1;            // the port the listener bound; -1 while closed
    char *service = nullptr;        // heap copy
    const char *address = nullptr;  // numeric bind address, not owned; null: every address
};

// A Unix-domain stream socket.
class UnixListenInfo : public ListenInfo {
public:
    UnixListenInfo() {}
    ~UnixListenInfo() { std::free(path); }

    void setPath(const char *p) {
        std::free(path);
        path = strdupx(p);
    }

    char *path = nullptr;  // heap copy
    int backlog = -1;      // -1: the system's default
    int mode = -1;         // permissions given after bind; -1 keeps the umask's
};
