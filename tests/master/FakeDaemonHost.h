// What the daemon objects ask of the master, answered for a test: it keeps
// the obituaries, restart-limit mails, shutdowns and error log entries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "master/DaemonProcess.h"

// The fake daemon program of tests/peers.
inline std::string fakeDaemonPath() {
    // Unset, the variable gives "./tests/peers/zv_fake_daemon", which is found only when the test
    // runs from the build folder.
    const char *b = getenv("ZV_TEST_BINARY_DIR");
    return std::string(b != nullptr ? b : ".") + "/tests/peers/zv_fake_daemon";
}

// Waits until ok() holds, at most 10 s; true when it held.
inline bool waitUntil(const std::function<bool()> &ok) {
    // The steady clock keeps the limit right when the system time is set meanwhile. ok() runs
    // before the deadline is looked at, so a condition that already holds returns true without a
    // sleep.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ok()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Callbacks that record something take m, so several daemon threads may report at once. The plain
// settings are returned without it, so a test sets them before it starts a daemon.
class FakeDaemonHost : public DaemonHost {
public:
    string daemonCommDirectory() override { return string(comm.c_str()); }
    int daemonRestartsPerHour() override { return restarts_per_hour; }
    int daemonStartDrained() override { return drained; }
    int daemonsNotStarted() override { return not_started; }
    string daemonHostName() override { return string("here"); }
    void daemonSetEuid() override {}
    void daemonUnsetEuid() override {}
    void daemonConfigRead() override {
        std::lock_guard<std::mutex> g(m);
        // Goes up here and down in daemonConfigRelease(), so balanced calls bring it back to 0 and
        // a release without its read shows as -1.
        ++config_reads_held;
    }
    void daemonConfigRelease() override {
        std::lock_guard<std::mutex> g(m);
        --config_reads_held;
        // Overwritten by each release, so the last one decides: 0 means that no read was left open
        // at that point.
        config_reads_held_at_end = config_reads_held;
    }
    void daemonObituary(int status, const string &name, const string &, const string &) override {
        std::lock_guard<std::mutex> g(m);
        // Keeps the characters in a std::string of its own; the last two arguments are dropped.
        obituaries.emplace_back(status, name.c_str());
        // Shows whether the obituary was sent while a configuration read was still held: 1 with
        // one read open, 0 with none.
        obituary_config_held = config_reads_held;
    }
    void daemonRestartsExceeded(const string &name) override {
        std::lock_guard<std::mutex> g(m);
        exceeded.push_back(name.c_str());
    }
    void daemonShutdown(int rc) override {
        std::lock_guard<std::mutex> g(m);
        shutdown_rc = rc;
    }
    void daemonExit(int rc) override {
        std::lock_guard<std::mutex> g(m);
        exit_rc = rc;
    }
    void daemonErrorLog(unsigned int id, const char *, int, const char *text) override {
        std::lock_guard<std::mutex> g(m);
        error_entries.emplace_back(id, text);
    }

    // Takes m, so it can be polled from waitUntil() while daemon threads still run, which a bare
    // read of shutdown_rc can't.
    int shutdownRc() {
        std::lock_guard<std::mutex> g(m);
        return shutdown_rc;
    }
    // Leaves the settings and the configuration counts alone, so a read held across a reset still
    // meets its release.
    void reset() {
        std::lock_guard<std::mutex> g(m);
        obituaries.clear();
        exceeded.clear();
        error_entries.clear();
        shutdown_rc = -1;
        exit_rc = -1;
    }

    std::string comm;
    int restarts_per_hour = 3;
    int drained = 0;
    int not_started = 0;

    // Below: read once the daemon threads are done.
    std::mutex m;
    std::vector<std::pair<int, std::string>> obituaries;
    std::vector<std::string> exceeded;
    std::vector<std::pair<unsigned int, std::string>> error_entries;
    int config_reads_held = 0;
    int config_reads_held_at_end = 0;
    int obituary_config_held = -1;
    // -1 stands for "not called", which keeps a shutdown with 0 apart from none at all.
    int shutdown_rc = -1;
    int exit_rc = -1;
};
