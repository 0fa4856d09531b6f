#include "tests/support/TestConfig.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "lib/config/ZvConfig.h"

int readTestConfiguration(const std::string &global_text) {
    char dir[] = "/tmp/zvcfgXXXXXX";
    if (mkdtemp(dir) == nullptr) return -1;
    std::string master = std::string(dir) + "/Zorva.cfg";
    std::string global = std::string(dir) + "/Zorva_config";
    std::ofstream(master) << "ZorvaConfig = Zorva_config\n";
    std::ofstream(global) << global_text;
    int rc = ZvConfig::read_config(master.c_str());
    unlink(master.c_str());
    unlink(global.c_str());
    rmdir(dir);
    return rc;
}
