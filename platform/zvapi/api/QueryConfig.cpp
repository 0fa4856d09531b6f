#include "platform/zvapi/api/QueryConfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/ZvError.h"

namespace {

std::mutex load_mutex;

// A host name of the record file: letters, digits and ".-_:" only.
bool hostName(const std::string &text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':') return false;
    return true;
}

}  // namespace

ZvError *QueryConfig::load() {
    std::lock_guard<std::mutex> hold(load_mutex);
    if (ZvConfig::this_cluster != nullptr) return nullptr;
    if (ZvConfig::read_config() != 0 || ZvConfig::this_cluster == nullptr)
        return new ZvError(string("The configuration ") + ZvConfig::master_file_path() +
                           " cannot be read.");
    return nullptr;
}

string QueryConfig::readCmRecord(const char *folder) {
    if (folder == nullptr || *folder == '\0') return string();
    std::string path = std::string(folder) + "/" + CM_RECORD_FILE;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return string();
    char buf[CM_RECORD_BYTES + 1];
    ssize_t n = read(fd, buf, CM_RECORD_BYTES);
    close(fd);
    if (n <= 0) return string();
    std::string text(buf, static_cast<size_t>(n));
    size_t begin = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos) return string();
    text = text.substr(begin, end - begin + 1);
    return hostName(text) ? string(text.c_str()) : string();
}

bool QueryConfig::centralManager(const char *host, QueryTarget &target, string &why) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr) {
        why = "no configuration is loaded";
        return false;
    }
    target.munge_socket = cluster->get_munge_socket().c_str();
    target.port = cluster->get_negotiator_stream_port();
    if (host != nullptr && *host != '\0') {
        target.host = host;
        return true;
    }
    const char *name = secure_getenv("ZV_CLUSTER_LIST");
    if (name != nullptr && *name != '\0') {
        ZvConfig *stanza = ZvConfig::find_stanza(name, ZV_MClusterType);
        auto *mc = dynamic_cast<ZvMCluster *>(stanza);
        if (mc == nullptr) {
            if (stanza != nullptr) stanza->rel_ref("QueryConfig::centralManager");
            why = string("the cluster ") + name + " named by ZV_CLUSTER_LIST is not configured";
            return false;
        }
        target.host = mc->get_central_manager_host().c_str();
        target.port = mc->get_central_manager_port();
        mc->rel_ref("QueryConfig::centralManager");
        if (target.host.empty()) {
            why = string("the cluster ") + name + " has no CENTRAL_MANAGER_HOST";
            return false;
        }
        return true;
    }
    string active = readCmRecord(cluster->get_log_directory().c_str());
    if (active.empty()) {
        const Vector<string> &list = cluster->get_central_manager_list();
        if (list.size() > 0) active = list[0];
    }
    if (active.empty()) {
        why = "no central manager is configured (CENTRAL_MANAGER_LIST)";
        return false;
    }
    target.host = active.c_str();
    return true;
}

bool QueryConfig::daemonOf(ZV_Daemon daemon, const char *host, QueryTarget &target, string &why) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr) {
        why = "no configuration is loaded";
        return false;
    }
    if (daemon != ZV_SCHEDD && daemon != ZV_STARTD) {
        why = string("the daemon ") + string(static_cast<int>(daemon)) + " takes no query";
        return false;
    }
    const bool schedd = daemon == ZV_SCHEDD;
    if (host == nullptr || *host == '\0') {
        why = schedd ? "no host of a job-queue daemon is given"
                     : "no host of an execution daemon is given";
        return false;
    }
    target.host = host;
    target.munge_socket = cluster->get_munge_socket().c_str();
    target.port = schedd ? cluster->get_schedd_stream_port() : cluster->get_startd_stream_port();
    target.receiver = schedd ? ZV_XactSchedd : ZV_XactStartd;
    target.daemon = std::string(schedd ? "the job-queue daemon at " : "the execution daemon at ") +
                    host + " port " + std::to_string(target.port);
    return true;
}
