#include "lib/api/ApiProcess.h"

#include <unistd.h>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/UserIdentity.h"

ApiProcess *ApiProcess::theApiProcess = nullptr;

ApiProcess::ApiProcess() : ZvNetProcess(0) {
    UserIdentity me;
    me.uid = getuid();
    me.gid = getgid();
    string why;
    if (me.lookup(why)) processEuidName = me.name;
}

ApiProcess::~ApiProcess() {
    if (listenSocket > 0) close(listenSocket);
    delete theConfig;
    theConfig = nullptr;
    if (theApiProcess == this) theApiProcess = nullptr;
}

ZvConfig *ApiProcess::allocateConfig() {
    return new ZvConfig();
}

ApiProcess *ApiProcess::create(int load_config) {
    if (theApiProcess == nullptr) theApiProcess = new ApiProcess();
    if (load_config && theConfig == nullptr) {
        theApiProcess->zorva_cfg = ZvConfig::master_file_path();
        if (ZvConfig::read_config() == 0 && ZvConfig::this_cluster != nullptr)
            theConfig = theApiProcess->allocateConfig();
    }
    if (theConfig != nullptr && theApiProcess->credential == nullptr)
        theApiProcess->credential =
            std::make_unique<SecurityCredential>(ZvConfig::this_cluster->get_munge_socket());
    return theApiProcess;
}

int SecurityCredential::check() {
    Vector<unsigned int> data;
    string why;
    if (MungeCredential::encode(socket.c_str(), 0, data, why)) return 0;
    dprintfx(DBG_ALWAYS | DBG_NOHEADER, "No credential can be made for the invoking user: %s.\n",
             why.c_str());
    return -1;
}
