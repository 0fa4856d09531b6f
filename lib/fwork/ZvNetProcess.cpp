// The framework's own defaults: the communication directory, the
// Configuration Lock helpers, the refusal of an unexpected startd list and
// the probe of the daemons' ports.
#include "lib/fwork/ZvNetProcess.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

void ZvNetProcess::set_daemon_port_numbers() {
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr) {
        daemon_ports = DaemonPorts();
        return;
    }
    daemon_ports.startd = c->get_startd_stream_port();
    daemon_ports.negotiator = c->get_negotiator_stream_port();
    daemon_ports.collector = c->get_collector_stream_port();
    daemon_ports.schedd = c->get_schedd_stream_port();
    daemon_ports.schedd_status = c->get_schedd_status_port();
    daemon_ports.master = c->get_master_stream_port();
    daemon_ports.resource_mgr = c->get_resource_mgr_stream_port();
    daemon_ports.region_mgr = c->get_region_mgr_stream_port();
}

int ZvNetProcess::daemon_running(int port) {
    if (port <= 0) return 0;
    int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    // Only a socket bound to the port counts, not one left in time-wait; the
    // dual-stack socket also meets an IPv4 holder.
    int on = 1, off = 0;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    struct sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    int busy =
        bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    close(s);
    return busy;
}
