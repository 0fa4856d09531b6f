// A master folder whose daemon programs are all the fake of tests/peers,
// with the fake's records read back by daemon name.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/MasterFolder.h"

inline std::string fakeDaemon() {
    return binaryDir() + "/tests/peers/zv_fake_daemon";
}

class FakeDaemonFolder : public MasterFolder {
protected:
    // Every daemon program the fake; the lines given come last.
    void configure(const std::string &lines) {
        std::ostringstream f;
        for (const char *kind :
             {"NEGOTIATOR", "SCHEDD", "STARTD", "KBDD", "REGION_MGR", "RESOURCE_MGR", "STARTER"})
            f << kind << " = " << fakeDaemon() << "\n";
        for (const char *kind :
             {"CM", "SCHEDD", "STARTD", "KBDD", "REGION_MGR", "RESOURCE_MGR", "STARTER"})
            f << kind << "_LOG = " << (dir / kind) << "Log\n";
        f << lines;
        MasterFolder::configure(f.str());
    }
    std::vector<std::string> record(const std::string &who) {
        std::vector<std::string> lines;
        std::istringstream in(readFile(comm + "/" + who + ".record"));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    int count(const std::string &who, const std::string &line) {
        int n = 0;
        for (const std::string &l : record(who)) n += l == line;
        return n;
    }
    // What follows prefix on each line that begins with it, in order.
    std::vector<std::string> values(const std::string &who, const std::string &prefix) {
        std::vector<std::string> found;
        for (const std::string &l : record(who))
            if (l.rfind(prefix, 0) == 0) found.push_back(l.substr(prefix.size()));
        return found;
    }
};
