#include "tests/support/TestMunged.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

struct Munged {
    std::string socket;
    std::string why;
    std::string folder;
    pid_t pid = -1;

    ~Munged() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 200 && kill(pid, 0) == 0; i++) usleep(10000);
        }
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    // Runs a program by its argument vector; its exit status, -1 when it
    // could not run.
    static int run(const char *const argv[]) {
        pid_t child = fork();
        if (child < 0) return -1;
        if (child == 0) {
            execv(argv[0], const_cast<char *const *>(argv));
            _exit(127);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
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
        const char *daemon[] = {"/usr/sbin/munged", a1.c_str(), a2.c_str(), a3.c_str(),
                                a4.c_str(),         a5.c_str(), nullptr};
        if (run(daemon) != 0) {
            why = "munged did not start (see " + log + ")";
            return;
        }
        std::ifstream(pidfile) >> pid;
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
