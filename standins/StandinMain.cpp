#include "standins/StandinMain.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"

bool standinNumber(const char *text, int low, int high, int &out) {
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Text without digits leaves end at its start, and "80x" leaves it at the x; both are refused.
    // The range is checked on the long, before the narrowing to int.
    if (end == text || *end != '\0' || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

int usageStatus(int opt, const char *usage) {
    if (opt == 'h') {
        std::fputs(usage, stdout);
        return 0;
    }
    if (opt == '?') {
        std::fputs(usage, stderr);
        return 2;
    }
    return -1;
}

ZvCluster *readStandinConfig() {
    if (ZvConfig::read_config() != 0 || ZvConfig::this_cluster == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: the configuration cannot be read.\n", dprintf_command());
        return nullptr;
    }
    return ZvConfig::this_cluster;
}

namespace {
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}
}  // namespace

void blockStopSignals() {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A write to a connection the peer has closed then returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
}

int waitStopSignal() {
    sigset_t set = stopSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}
