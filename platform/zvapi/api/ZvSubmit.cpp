#include "lib/api/ZvSubmit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lib/api/ApiProcess.h"
#include "lib/api/SubmitRecord.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/VerifiedRequest.h"
#include "lib/job/Job.h"
#include "lib/job/JobCommandFile.h"
#include "lib/util/SimpleVector.h"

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

namespace {

// The job-queue daemon a submission goes to: the submitting machine's when
// it runs one, else the first machine of the configuration, in name order,
// that does. Empty when none does.
std::string scheddMachine() {
    char name[256];
    if (gethostname(name, sizeof name) == 0) {
        name[sizeof name - 1] = '\0';
        auto *own = dynamic_cast<ZvMachine *>(Machine::find_machine(name, 0));
        if (own != nullptr && own->isCurrent() && own->get_stanza_schedd_runs_here())
            return own->name();
    }
    std::string first;
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr && first.empty();
         p = Machine::machineNamePath.locate_next(level)) {
        auto *m = dynamic_cast<ZvMachine *>(static_cast<Machine *>(p));
        if (m != nullptr && m->isCurrent() && m->get_stanza_schedd_runs_here()) first = m->name();
    }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
    return first;
}

// The credential of the caller's real user over word, as text: munged names
// the effective uid of the process that asks it.
bool credential(const string &socket, int word, std::string &text, std::string &why) {
    const uid_t real = getuid(), effective = geteuid();
    if (real != effective && seteuid(real) != 0) {
        why = "the credential of the invoking user cannot be made";
        return false;
    }
    Vector<unsigned int> data(0, 5);
    string reason;
    bool made = MungeCredential::encode(socket.c_str(), word, data, reason);
    if (real != effective && seteuid(effective) != 0) {
        why = "the tool's identity cannot be taken back";
        return false;
    }
    if (!made) {
        why = reason.c_str();
        return false;
    }
    const size_t n = data.size() > 0 ? data[0] : 0;
    for (size_t i = 0; i < n; i++) {
        unsigned int w = data[static_cast<int>(1 + i / 4)];
        text += static_cast<char>((w >> (24 - 8 * (i % 4))) & 0xff);
    }
    return true;
}

int refuse(ZvError **error, const std::string &text) {
    dprintfx(DBG_DETAIL, "%s\n", text.c_str());
    if (error != nullptr) *error = new ZvError(string(text.c_str()));
    return 1;
}

}  // namespace

int zv_submit_xtnd(const char *file, JobManagement **jm, Job **job, const char *monitor_program,
                   const char *monitor_argument, int, const char *, ZvError **error, int) {
    if (jm != nullptr) *jm = nullptr;
    if (job != nullptr) *job = nullptr;
    if (error != nullptr) *error = nullptr;
    ApiProcess::create(1);
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr)
        return refuse(error, "The configuration could not be read; no job-queue daemon is known.");

    // Read and parsed here, as the caller: no daemon opens a file the user
    // names.
    auto held = std::make_unique<JobManagement>();
    Job *parsed = nullptr;
    ZvError *parse_error = nullptr;
    if (zv_parse_file(held.get(), file, &parsed, 9, 0, &parse_error) != 0) {
        if (error != nullptr)
            *error = parse_error;
        else
            delete parse_error;
        return 1;
    }
    held->adopt(parsed);
    parsed->rel_ref("zv_parse");
    if (job != nullptr) *job = parsed;
    // The caller owns the management object, and through it the job, once
    // the file parsed.
    if (jm != nullptr) *jm = held.release();

    const std::string host = scheddMachine();
    if (host.empty())
        return refuse(error,
                      "No machine of the configuration runs a job-queue daemon "
                      "(SCHEDD_RUNS_HERE).");
    const int port = cluster->get_schedd_stream_port();
    const std::string daemon = "the job-queue daemon at " + host + " port " + std::to_string(port);

    JobSubmission record;
    record.monitor_program = monitor_program != nullptr ? monitor_program : "";
    record.monitor_argument = monitor_argument != nullptr ? monitor_argument : "";
    record.steps = submittedSteps(*parsed);
    const int word = zv_route_word(ZV_XactCommand, ZV_XactSchedd, SubmitJobCmd);
    std::string why;
    if (!credential(cluster->get_munge_socket(), word, record.credential, why))
        return refuse(error, "No credential could be made for the submission: " + why + ".");
    std::string reason;
    std::unique_ptr<ZvStream> s = VerifiedRequest::send(
        host, port, "", word, [&](ZvStream &out) { return routeSubmission(out, record, why); },
        reason);
    if (s == nullptr) return refuse(error, "The job was not handed in: " + reason + ".");
    int number = 0;
    std::string refusal;
    if (!routeSubmitAnswer(*s, number, refusal))
        return refuse(error, "The job was not handed in: " + daemon + " did not answer.");
    if (number <= 0)
        return refuse(error,
                      "The job was not handed in: " + daemon + " refused it: " + refusal + ".");
    parsed->scheddHost(host.c_str());
    parsed->number(number);
    parsed->createId();
    dprintfx(DBG_DETAIL, "The job %s.%d was handed in to %s.\n", host.c_str(), number,
             daemon.c_str());
    return 0;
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
