// Bodies: platform/zvapi/fwork/UnixSocket.cpp.
// A Unix-domain stream socket of the library, for a daemon's exchange with
// a helper on the same machine, which may carry descriptors.
#pragma once

#include <sys/socket.h>

#include "lib/fwork/FileDesc.h"

class UnixSocket : public FileDesc {
public:
    // A new socket (AF_UNIX, SOCK_STREAM, 0); throws -1, errno set, when
    // none can be made.
    UnixSocket();

    // 0 once connected to the socket at path, else -1 with errno set.
    int connect(const char *path);
    // One sendmsg call on the socket, resumed after EINTR and never raising
    // SIGPIPE: the bytes sent, or -1 with errno set.
    int sendmsg(const struct msghdr *message, int flags);
};
