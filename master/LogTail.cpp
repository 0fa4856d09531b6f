#include "master/LogTail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr long CHUNK = 64 * 1024;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    const int fd;
};

}  // namespace

int LogTail::read(const char *path, int count, std::string &out) {
    out.clear();
    // Non-blocking so that a FIFO put in the log's place cannot hold the open.
    Descriptor f(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    if (count <= 0) return 0;

    // Walks back a chunk at a time, gathering the text in front of out,
    // until count + 1 newlines (the one ending the line before the tail)
    // are behind the position, or the start or the bound is reached.
    off_t pos = st.st_size;
    long newlines = 0;
    bool trailing = true;  // the file's own last newline ends the last line
    while (pos > 0 && static_cast<long>(out.size()) < MAX_BYTES) {
        long want = std::min<long>(
            {CHUNK, static_cast<long>(pos), MAX_BYTES - static_cast<long>(out.size())});
        std::string chunk(static_cast<size_t>(want), '\0');
        ssize_t got = pread(f.fd, chunk.data(), chunk.size(), pos - want);
        if (got != want) break;  // cut short while it was read
        pos -= want;
        for (size_t i = chunk.size(); i-- > 0;) {
            if (chunk[i] != '\n') {
                trailing = false;
                continue;
            }
            if (trailing) {
                trailing = false;
                continue;
            }
            if (++newlines == count) {
                out.insert(0, chunk, i + 1, std::string::npos);
                return 0;
            }
        }
        out.insert(0, chunk);
    }
    if (pos > 0) {
        // Cut at the bound: drop the partial line at the front.
        size_t nl = out.find('\n');
        out.erase(0, nl == std::string::npos ? out.size() : nl + 1);
    }
    return 0;
}
