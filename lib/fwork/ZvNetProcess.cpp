// The framework's own defaults: the communication directory, the
// Configuration Lock helpers and the refusal of an unexpected startd list.
#include "lib/fwork/ZvNetProcess.h"

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

int ZvNetProcess::addStartdListToVerify(StartdTable *, const char *) {
    dprintfx(DBG_ALWAYS,
             "%s: Unexpected list of host names received in from %s. No action is taken.\n",
             __PRETTY_FUNCTION__, myName());
    return -1;
}

string &ZvNetProcess::commDirectory() {
    if (comm_dir.length() == 0 && ZvConfig::this_cluster != nullptr)
        comm_dir = ZvConfig::this_cluster->get_comm();
    return comm_dir;
}

// Unchecked: nothing is taken before the process object exists, which the
// analysis cannot tell apart.
void ZvNetProcess::lockConfigRead() NO_THREAD_SAFETY_ANALYSIS {
    if (theZvNetProcess != nullptr) ZV_CONFIG_LOCK_READ(theZvNetProcess->config_lock);
}

void ZvNetProcess::lockConfigWrite() NO_THREAD_SAFETY_ANALYSIS {
    if (theZvNetProcess != nullptr) ZV_CONFIG_LOCK_WRITE(theZvNetProcess->config_lock);
}

void ZvNetProcess::unlockConfig() NO_THREAD_SAFETY_ANALYSIS {
    if (theZvNetProcess != nullptr) ZV_CONFIG_LOCK_RELEASE(theZvNetProcess->config_lock);
}

const char *ZvNetProcess::configState() {
    return theZvNetProcess != nullptr ? theZvNetProcess->config_lock.state() : "";
}

int ZvNetProcess::sharedCount() {
    return theZvNetProcess != nullptr ? theZvNetProcess->config_lock.sharedCount() : 0;
}
