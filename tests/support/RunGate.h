// Holds runs at a gate until the test opens it: a file the test holds
// locked, which each run takes shared (flock(1)) before running its own
// program, so the runs wait whatever order they come in. The runs' user
// must reach the file.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

class RunGate {
public:
    explicit RunGate(const std::string &path) : path(path) {
        std::ofstream(path).put('\n');
        chmod(path.c_str(), 0644);
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
    }
    ~RunGate() { openUp(); }
    RunGate(const RunGate &) = delete;
    RunGate &operator=(const RunGate &) = delete;

    bool ok() const { return locked; }
    // The argument vector that runs argv once the gate is open.
    std::vector<std::string> behind(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"/usr/bin/flock", "-s", path});
        return argv;
    }
    void openUp() {
        if (fd >= 0) close(fd);
        fd = -1;
    }

private:
    std::string path;
    int fd = -1;
    bool locked = false;
};
