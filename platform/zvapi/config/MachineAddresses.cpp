/*
 * Maps numeric addresses to machine names, so that a connection's peer can be matched to a
 * configured machine. resolve builds a complete new map and puts it in force; machineAt reads it
 * through a pointer kept per thread and takes the lock only when the generation has changed. Both
 * sides make their keys with numeric, which leaves out the port.
 */
#include "lib/config/MachineAddresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "lib/fwork/Debug.h"

StdMutex MachineAddresses::mtx;
std::shared_ptr<const MachineAddresses::Map> MachineAddresses::in_force =
    std::make_shared<const MachineAddresses::Map>();
std::atomic<unsigned> MachineAddresses::generation{1};

std::string MachineAddresses::numeric(const struct sockaddr *address, socklen_t length) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address == nullptr) return "";
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return "";
    } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        // An IPv4-mapped address is written as plain IPv4 from its last four bytes, so a peer on a
        // dual-stack socket has the same key as its IPv4 record.
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            if (inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text) == nullptr)
                return "";
        } else if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) {
            return "";
        }
    } else {
        return "";
    }
    return text;
}

std::string MachineAddresses::peerOf(int fd) {
    struct sockaddr_storage from = {};
    socklen_t len = sizeof from;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&from), &len) != 0) return "";
    return numeric(reinterpret_cast<struct sockaddr *>(&from), len);
}

void MachineAddresses::resolve(const std::vector<std::string> &machine_names) {
    auto next = std::make_shared<Map>();
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list each address several times, once per type.
    hints.ai_socktype = SOCK_STREAM;
    for (const std::string &name : machine_names) {
        struct addrinfo *list = nullptr;
        int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
        if (rc != 0) {
            dprintfx(DBG_ALWAYS,
                     "The address of machine %s cannot be resolved (%s); it is served by no "
                     "address.\n",
                     name.c_str(), gai_strerror(rc));
            continue;
        }
        for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
            std::string key = numeric(ai->ai_addr, ai->ai_addrlen);
            // emplace keeps the first entry: an address shared by two machines goes to the one
            // named earlier.
            if (!key.empty()) next->emplace(key, name);
        }
        freeaddrinfo(list);
    }
    std::shared_ptr<const Map> done = std::move(next);
    StdMutexLock hold(mtx);
    // done now holds the old map and, being declared before the lock, lets go of it after the
    // unlock.
    in_force.swap(done);
    generation.fetch_add(1);
}

std::string MachineAddresses::machineAt(const struct sockaddr *address, socklen_t length) {
    std::string key = numeric(address, length);
    if (key.empty()) return "";
    // Generation 0 is never in force: a thread's first look takes the map.
    thread_local std::shared_ptr<const Map> map;
    thread_local unsigned taken = 0;
    if (generation.load() != taken) {
        StdMutexLock hold(mtx);
        map = in_force;
        // Read again under the lock, where resolve also raises it, so map and number belong
        // together.
        taken = generation.load();
    }
    auto it = map->find(key);
    return it != map->end() ? it->second : "";
}
