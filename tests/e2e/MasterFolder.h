// The master end to end in a directory of its own: its master file, a
// daemon communication folder, the mail capture program and the global file
// every check passes; the master's stream and datagram ports are ephemeral
// ones, and no other daemon port is probed at start-up.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"

inline std::string masterProgram() {
    return builtProgram("Zorva_master");
}

inline std::string localHostName() {
    char h[256];
    if (gethostname(h, sizeof h) != 0) return "localhost";
    h[sizeof h - 1] = '\0';
    return h;
}

// Something listens on the IPv6 loopback port.
inline bool connects(int port) {
    int s = socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

class MasterFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the master runs only as root";
        ASSERT_TRUE(dir.ok());
        comm = dir / "comm";
        ASSERT_EQ(mkdir(comm.c_str(), 0755), 0);
        ASSERT_EQ(chmod(comm.c_str(), 01777), 0);
        std::ofstream(dir / "Zorva.cfg") << "ZorvaUserid = nobody\nZorvaConfig = Zorva_config\n";
        // Mail goes to the capture program, which keeps it here as mail.N.
        std::string capture = binaryDir() + "/tests/peers/zv_mail_capture";
        ASSERT_EQ(symlink(capture.c_str(), (dir / "sendmail").c_str()), 0);
    }
    // The global file: the settings every check passes, then lines (a later
    // line of a keyword wins).
    void configure(const std::string &lines) {
        std::ofstream(dir / "Zorva_config") << "MASTER = " << masterProgram() << "\n"
                                            << "MASTER_LOG = " << (dir / "MasterLog") << "\n"
                                            << "ZORVA_ADMIN = root\n"
                                            << "MAIL_PROGRAM = " << (dir / "sendmail") << "\n"
                                            << "COMM = " << comm << "\n"
                                            << "MASTER_STREAM_PORT = 0\n"
                                            << "MASTER_DGRAM_PORT = 0\n"
                                            << "CENTRAL_MANAGER_LIST = elsewhere.invalid\n"
                                            << "NEGOTIATOR_STREAM_PORT = 0\n"
                                            << "COLLECTOR_STREAM_PORT = 0\n"
                                            << "SCHEDD_STREAM_PORT = 0\n"
                                            << "SCHEDD_STATUS_PORT = 0\n"
                                            << "STARTD_STREAM_PORT = 0\n"
                                            << "RESOURCE_MGR_STREAM_PORT = 0\n"
                                            << "REGION_MGR_STREAM_PORT = 0\n"
                                            << lines;
    }
    std::unique_ptr<DaemonRun> start(const std::vector<std::string> &args,
                                     std::vector<std::string> env = {}) {
        env.push_back("ZORVA_MASTER_CONFIG=" + (dir / "Zorva.cfg"));
        return std::make_unique<DaemonRun>(masterProgram(), args, env, dir / "out");
    }
    // What the master wrote, on its output and in its log.
    std::string output() { return readFile(dir / "out") + readFile(dir / "MasterLog"); }

    TempDir dir;
    std::string comm;
};
