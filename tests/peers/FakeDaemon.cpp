// A stand-in for every daemon the master starts. It knows what it plays by
// argument 0 and finds its files in the communication directory given with
// -c (or, without -c, in ZV_FAKE_DAEMON_DIR): it appends to
// DIR/<argument 0>.record a "start" line, "pid=" with its process id, one
// "arg=" line per argument (argument 0 first), "ready", and later one
// "signal N" line per signal it receives. With ZV_FAKE_DAEMON_WATCH naming a
// file, "watch=C" with that file's first character follows the pid and each
// "signal N". DIR/<argument 0>.control, read at each start, says what it
// does then (absent or empty: runs until SIGTERM, then exits 0):
//   exit N         exits with status N at once
//   signal N       dies by signal N at once
//   ignore-term    records SIGTERM but goes on running (SIGKILL ends it)
// An exit or signal line may name daemons after N: the fake then first
// waits (at most 10 s) until each one's record says "ready".
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string record_path;

void record(const std::string &line) {
    int fd = open(record_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    ssize_t w = write(fd, text.data(), text.size());
    (void)w;
    close(fd);
}

void recordWatched() {
    const char *path = getenv("ZV_FAKE_DAEMON_WATCH");
    if (path == nullptr || *path == '\0') return;
    std::ifstream in(path);
    char c = '?';
    in.get(c);
    record(std::string("watch=") + c);
}

bool ready(const std::string &path) {
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        if (l == "ready") return true;
    }
    return false;
}

std::string base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "-c") == 0) dir = argv[i + 1];
    }
    if (dir.empty() && getenv("ZV_FAKE_DAEMON_DIR") != nullptr) dir = getenv("ZV_FAKE_DAEMON_DIR");
    if (dir.empty() || argc < 1) return 2;
    std::string self = base_name(argv[0]);
    record_path = dir + "/" + self + ".record";

    sigset_t watched;
    sigemptyset(&watched);
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGQUIT}) sigaddset(&watched, s);
    sigprocmask(SIG_BLOCK, &watched, nullptr);

    record("start");
    record("pid=" + std::to_string(getpid()));
    recordWatched();
    for (int i = 0; i < argc; ++i) record(std::string("arg=") + argv[i]);

    std::string what;
    int number = 0;
    std::vector<std::string> after;
    {
        std::ifstream control(dir + "/" + self + ".control");
        control >> what >> number;
        for (std::string a; control >> a;) after.push_back(a);
    }
    record("ready");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const std::string &a : after) {
        while (!ready(dir + "/" + a + ".record") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (what == "exit") return number;
    if (what == "signal") {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        signal(number, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, number);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        kill(getpid(), number);
        return 3;  // a signal that does not end the process
    }
    bool ignore_term = what == "ignore-term";
    for (;;) {
        int sig = 0;
        if (sigwait(&watched, &sig) != 0) return 4;
        record("signal " + std::to_string(sig));
        recordWatched();
        if (sig == SIGTERM && !ignore_term) return 0;
    }
}
