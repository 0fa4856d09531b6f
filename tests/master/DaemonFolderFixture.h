// The master's daemon tests: a fresh folder every daemon may write in, the
// fake master answering as the daemon host, and configurations that run the
// fake daemon program for every kind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/thread/Thread.h"
#include "tests/master/FakeDaemonHost.h"

class DaemonFolderFixture : public ::testing::Test {
protected:
    // pattern: the mkdtemp pattern of the folder.
    explicit DaemonFolderFixture(const char *pattern) : pattern(pattern) {}

    void SetUp() override {
        Thread::setup();
        std::string d = pattern;
        ASSERT_NE(mkdtemp(d.data()), nullptr);
        dir = d;
        chmod(dir.c_str(), 01777);
        host.comm = dir;
        DaemonHost::current = &host;
    }
    void TearDown() override {
        DaemonHost::current = nullptr;
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // A configuration whose every daemon program is the fake.
    std::string configText(const std::string &extra = "") {
        std::string fake = fakeDaemonPath();
        std::ostringstream t;
        for (const char *kind :
             {"NEGOTIATOR", "SCHEDD", "STARTD", "KBDD", "REGION_MGR", "RESOURCE_MGR", "STARTER"}) {
            t << kind << " = " << fake << "\n";
        }
        t << "CM_LOG = " << dir << "/CMLog\n";
        for (const char *kind :
             {"SCHEDD", "STARTD", "KBDD", "REGION_MGR", "RESOURCE_MGR", "STARTER"}) {
            t << kind << "_LOG = " << dir << "/" << kind << "Log\n";
        }
        t << extra;
        return t.str();
    }
    // The lines the fake daemon of that kind recorded.
    std::vector<std::string> record(const char *who) {
        std::vector<std::string> lines;
        std::ifstream in(dir + "/" + who + ".record");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    int count(const char *who, const std::string &line) {
        int n = 0;
        for (const std::string &l : record(who)) n += l == line;
        return n;
    }

    const char *pattern;
    FakeDaemonHost host;
    std::string dir;
};
