// A descriptor of a file, pipe or socket. Every call resumes after EINTR;
// write and send go on until the whole buffer is out, and send never raises
// SIGPIPE (a closed peer is an error result).
#pragma once

#include <sys/socket.h>

class FileDesc {
public:
    // Takes the descriptor over; the destructor closes it.
    explicit FileDesc(int fd) : desc(fd) {}
    virtual ~FileDesc();
    FileDesc(const FileDesc &) = delete;
    FileDesc &operator=(const FileDesc &) = delete;

    int fd() const { return desc; }

    // Bytes read, 0 at the end, -1 on error.
    virtual int read(void *buf, int len);
    // len once all is written, -1 on error.
    virtual int write(const void *buf, int len);
    // Bytes received, 0 when the peer closed, -1 on error. The sender's
    // address is stored when from is given.
    virtual int recvfrom(void *buf, int len, int flags, struct sockaddr *from, socklen_t *fromlen);
    virtual int send(const void *buf, int len, int flags);
    virtual int sendto(const void *buf, int len, int flags, const struct sockaddr *to,
                       socklen_t tolen);
    // 0, or -1 when there was nothing to close or close failed.
    virtual int close();

private:
    int desc;
};
