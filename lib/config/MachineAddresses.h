// Bodies: platform/zvapi/config/MachineAddresses.cpp.
// The addresses of the configured machines: every IPv4 and IPv6 address each
// machine stanza's name resolves to (getaddrinfo), taken when the
// configuration is read and on every re-read. A connection's peer is the
// configured machine holding its address; nothing is looked up per
// connection, and no address is trusted for a name it merely maps back to.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/thread/StdMutex.h"

class MachineAddresses {
public:
    // Resolves every name and puts the result in force in one step; a name
    // that does not resolve holds no address and is logged once per
    // reading. When several machines hold one address, the first of the
    // list keeps it.
    static void resolve(const std::vector<std::string> &machine_names);

    // The name of the configured machine holding the address, or "" for an
    // address no configured machine holds. An IPv4 address mapped into
    // IPv6 is taken as the IPv4 address. Each thread keeps the map it last
    // used and takes mtx only once a reading has put another in force, so
    // that connection threads looking up at once do not contend.
    static std::string machineAt(const struct sockaddr *address, socklen_t length);

    // The numeric text of an address ("" when it is not an Internet
    // address), the form the map is keyed by.
    static std::string numeric(const struct sockaddr *address, socklen_t length);
    // The numeric text of a connected socket's peer address; "" when it
    // has none.
    static std::string peerOf(int fd);

private:
    using Map = std::map<std::string, std::string>;
    static StdMutex mtx;
    static std::shared_ptr<const Map> in_force GUARDED_BY(mtx);
    // Counts the maps put in force; changed under mtx.
    static std::atomic<unsigned> generation;
};
