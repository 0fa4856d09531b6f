#include "platform/zvapi/api/QueryFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

bool QueryFixture::read(const char *path, QueryType type, QueryReply::Objects &objects, int &ending,
                        string &why) {
    objects.clear();
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = string("the query fixture ") + path + " cannot be opened: " + strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_BYTES) {
        close(fd);
        why = string("the query fixture ") + path + " is no regular file of at most " +
              string(static_cast<int>(MAX_BYTES >> 20)) + " MiB";
        return false;
    }
    // Not zeroed first: every byte is read over.
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<char[]> bytes(new char[size > 0 ? size : 1]);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, bytes.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != size) {
        why = string("the query fixture ") + path + " cannot be read whole";
        return false;
    }
    if (!QueryReply::decodeRecord(bytes.get(), size, type, objects, ending, why)) {
        why = string("the query fixture ") + path + ": " + why;
        return false;
    }
    return true;
}
