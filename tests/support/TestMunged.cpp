#include "tests/support/TestMunged.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "lib/util/Vector.h"

namespace {

struct Munged {
    std::string socket;
    std::string why;
    std::string folder;
    pid_t pid = -1;

    ~Munged() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            pid_t done = 0;
            for (int i = 0; i < 200 && (done = waitpid(pid, &status, WNOHANG)) == 0; i++)
                usleep(10000);
            if (done == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    // Runs a program by its argument vector, with no descriptor of this
    // process but its standard ones on /dev/null; its exit status, -1 when
    // it could not run.
    static int run(const char *const argv[]) {
        pid_t child = spawn(argv);
        if (child < 0) return -1;
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    static pid_t spawn(const char *const argv[]) {
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            close_range(3, ~0U, 0);
            execv(argv[0], const_cast<char *const *>(argv));
            _exit(127);
        }
        return child;
    }

    void start() {
        const char *given = std::getenv("ZV_TEST_MUNGE_SOCKET");
        if (given != nullptr && given[0] != '\0') {
            socket = given;
            return;
        }
        if (access("/usr/sbin/munged", X_OK) != 0 || access("/usr/sbin/mungekey", X_OK) != 0) {
            why = "munged is not installed (scripts/deps.sh installs munge)";
            return;
        }
        char name[] = "/tmp/zv-munge-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            why = "no folder for munged";
            return;
        }
        folder = name;
        // munged wants its socket's folder searchable by all, its key private.
        chmod(name, 0711);
        std::string key = folder + "/munge.key";
        std::string sock = folder + "/munge.socket";
        std::string pidfile = folder + "/munged.pid";
        std::string log = folder + "/munged.log";
        std::string seed = folder + "/munged.seed";
        std::string key_arg = "--keyfile=" + key;
        const char *make_key[] = {"/usr/sbin/mungekey", "--create", key_arg.c_str(), nullptr};
        if (run(make_key) != 0 || chmod(key.c_str(), 0400) != 0) {
            why = "mungekey could not make a key";
            return;
        }
        std::string a1 = "--socket=" + sock, a2 = "--key-file=" + key, a3 = "--pid-file=" + pidfile,
                    a4 = "--log-file=" + log, a5 = "--seed-file=" + seed;
        // In the foreground, a child of this program: stopped by its pid
        // when the program ends.
        const char *daemon[] = {"/usr/sbin/munged", "--foreground", a1.c_str(), a2.c_str(),
                                a3.c_str(),         a4.c_str(),     a5.c_str(), nullptr};
        pid = spawn(daemon);
        struct stat st;
        for (int i = 0; i < 1000 && pid > 0 && stat(sock.c_str(), &st) != 0; i++) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
            usleep(10000);
        }
        if (pid <= 0 || stat(sock.c_str(), &st) != 0) {
            why = "munged did not start (see " + log + ")";
            folder.clear();
            return;
        }
        socket = sock;
    }
};

Munged &instance() {
    static Munged m;
    static std::once_flag once;
    std::call_once(once, [] { m.start(); });
    return m;
}

}  // namespace

const std::string &TestMunged::socket() {
    return instance().socket;
}
const std::string &TestMunged::why() {
    return instance().why;
}
std::string TestMunged::configLine() {
    return "MUNGE_SOCKET = " + socket() + "\n";
}

bool TestMunged::credentialAs(const char *user, int route_word, Vector<unsigned int> &data) {
    struct passwd pwd, *pw = nullptr;
    char pw_text[4096];
    if (getpwnam_r(user, &pwd, pw_text, sizeof pw_text, &pw) != 0 || pw == nullptr ||
        socket().empty() || getuid() != 0)
        return false;
    char payload_name[] = "/tmp/zv-munge-payload-XXXXXX";
    int payload = mkstemp(payload_name);
    if (payload < 0) return false;
    unsigned char word[4];
    for (int i = 0; i < 4; i++)
        word[i] = static_cast<unsigned char>(static_cast<unsigned>(route_word) >> (24 - 8 * i));
    bool written = write(payload, word, 4) == 4 && fchmod(payload, 0644) == 0;
    close(payload);
    int out[2];
    if (!written || pipe(out) != 0) {
        unlink(payload_name);
        return false;
    }
    std::string sock = socket();
    const char *argv[] = {"/usr/bin/munge", "-S", sock.c_str(), "-i", payload_name, nullptr};
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close_range(3, ~0U, 0);
        if (setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    bool ran = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    unlink(payload_name);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!ran || text.empty()) return false;
    data.clear();
    data.insert(static_cast<unsigned int>(text.size()));
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned int w = 0;
        for (size_t k = 0; k < 4; k++) {
            unsigned char c = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            w |= static_cast<unsigned int>(c) << (24 - 8 * k);
        }
        data.insert(w);
    }
    return true;
}
