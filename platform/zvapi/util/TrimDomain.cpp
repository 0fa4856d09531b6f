#include "lib/util/TrimDomain.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

bool is_address(const char *host) {
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

}  // namespace

string trim_domain(const char *host) {
    if (host == nullptr) return string();
    const char *dot = strchr(host, '.');
    if (dot == nullptr || is_address(host)) return string(host);
    return string(host, static_cast<int>(dot - host));
}
