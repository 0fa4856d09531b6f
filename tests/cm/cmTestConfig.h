// A configuration for one central manager test: a master file and a global
// configuration file in a fresh folder of their own, put in force under the
// Configuration Lock as the daemon's re-read does.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/config/ZvConfig.h"
#include "lib/fwork/ZvNetProcess.h"

class cmTestConfig {
public:
    cmTestConfig() {
        char folder[] = "/tmp/zv-cm-test-XXXXXX";
        dir = mkdtemp(folder) != nullptr ? folder : "";
    }
    ~cmTestConfig() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    cmTestConfig(const cmTestConfig &) = delete;
    cmTestConfig &operator=(const cmTestConfig &) = delete;

    const std::string &folder() const { return dir; }
    std::string masterFile() const { return dir + "/Zorva.cfg"; }

    // Writes both files; the global one holds text.
    void write(const std::string &text) const {
        std::ofstream(masterFile())
            << "ZorvaUserid = zorva\nZorvaGroupid = zorva\nZorvaConfig = Zorva_config\n";
        std::ofstream(dir + "/Zorva_config") << text;
    }
    // Writes both files and reads them in; 0 on success.
    int read(const std::string &text) const {
        write(text);
        ZvNetProcess::lockConfigWrite();
        int rc = ZvConfig::read_config(masterFile().c_str());
        ZvNetProcess::unlockConfig();
        return rc;
    }

private:
    std::string dir;
};
