#include "platform/zvapi/api/QueryFixture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    // Mapped, not read: the answer is decoded where it lies in the page
    // cache, with no copy of it made in the heap. A test writes its fixture
    // before it runs the tool, so the file does not change under the map.
    const size_t size = static_cast<size_t>(st.st_size);
    char empty = 0;
    const char *bytes = &empty;
    void *map = nullptr;
    if (size > 0) {
        map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map == MAP_FAILED) {
            why = string("the query fixture ") + path + " cannot be read whole: " + strerror(errno);
            close(fd);
            return false;
        }
        bytes = static_cast<const char *>(map);
    }
    close(fd);
    const bool decoded = QueryReply::decodeRecord(bytes, size, type, objects, ending, why);
    if (map != nullptr) munmap(map, size);
    if (!decoded) {
        why = string("the query fixture ") + path + ": " + why;
        return false;
    }
    return true;
}
