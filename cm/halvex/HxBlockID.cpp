#include "cm/halvex/HxBlockID.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "cm/halvex/cmHxBlockManager.h"
#include "lib/thread/Clock.h"

namespace {

// The process's counter; the negotiation thread alone draws names.
int block_id_counter = 0;

bool held(cmHxBlockManager *manager, const std::string &name) NO_THREAD_SAFETY_ANALYSIS {
    if (manager == nullptr) return false;
    if (manager->findBlock(name.c_str()) != nullptr) return true;
    const auto &keep = manager->blocks_to_keep;
    return std::find(keep.begin(), keep.end(), name) != keep.end();
}

}  // namespace

std::string generateBlockID(cmHxBlockManager *manager) {
    time_t now = Clock::current()->now();
    struct tm local;
    localtime_r(&now, &local);
    char stamp[16];
    strftime(stamp, sizeof stamp, "ZV%y%m%d%H%M%S", &local);
    std::string name;
    for (int tries = 0; tries < 99; tries++) {
        block_id_counter = block_id_counter == 99 ? 1 : block_id_counter + 1;
        char suffix[12];
        snprintf(suffix, sizeof suffix, "%02d", block_id_counter);
        name = std::string(stamp) + suffix;
        if (!held(manager, name)) break;
    }
    return name;
}
