#include "lib/api/ZvSubmit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/fwork/Debug.h"
#include "lib/job/Job.h"

namespace {

// A job command file is at most 1 MiB; one byte more lets the parser say so.
constexpr size_t STDIN_COPY_MAX = (1u << 20) + 1;

}  // namespace

JobManagement::JobManagement() = default;

JobManagement::~JobManagement() {
    if (_job != nullptr) _job->rel_ref("JobManagement");
}

void JobManagement::adopt(Job *job) {
    if (job != nullptr) job->get_ref("JobManagement");
    if (_job != nullptr) _job->rel_ref("JobManagement");
    _job = job;
}

int zv_submit_xtnd(const char *, JobManagement **jm, Job **job, const char *, const char *, int,
                   const char *, ZvError **error, int) {
    if (jm != nullptr) *jm = nullptr;
    if (job != nullptr) *job = nullptr;
    dprintfx(DBG_ALWAYS, "The submission of jobs is not built yet.\n");
    if (error != nullptr) *error = new ZvError("The submission of jobs is not built yet.");
    return 1;
}

char *write_stdin() {
    const char *dir = secure_getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/zvsubmit.XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
    char buf[65536];
    size_t copied = 0;
    int saved = 0;
    while (copied < STDIN_COPY_MAX) {
        ssize_t n = read(STDIN_FILENO, buf, std::min(sizeof buf, STDIN_COPY_MAX - copied));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) saved = errno;
        if (n <= 0) break;
        for (ssize_t off = 0; off < n && saved == 0;) {
            ssize_t w = write(fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                saved = w < 0 ? errno : EIO;
            else
                off += w;
        }
        if (saved != 0) break;
        copied += static_cast<size_t>(n);
    }
    if (close(fd) != 0 && saved == 0) saved = errno;
    if (saved != 0) {
        unlink(path.c_str());
        errno = saved;
        return nullptr;
    }
    return strdup(path.c_str());
}

int rm_temp_file(const char *name) {
    return name != nullptr && unlink(name) == 0 ? 0 : -1;
}
