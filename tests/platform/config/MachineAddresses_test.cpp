/*
 * Checks how a peer's socket address leads to the name of a configured machine, and how an address
 * is turned into text. The table that resolve fills belongs to the class and not to an object, so
 * each lookup made through at answers from the latest resolve, and the steps of the first test
 * depend on their order.
 */
#include "lib/config/MachineAddresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

namespace {

std::string at(const char *text) {
    sockaddr_in6 v6{};
    sockaddr_in v4{};
    if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return MachineAddresses::machineAt(reinterpret_cast<sockaddr *>(&v4), sizeof v4);
    }
    EXPECT_EQ(inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
    v6.sin6_family = AF_INET6;
    return MachineAddresses::machineAt(reinterpret_cast<sockaddr *>(&v6), sizeof v6);
}

TEST(MachineAddressesTest, APeerIsTheConfiguredMachineHoldingItsAddress) {
    MachineAddresses::resolve({"127.0.0.1", "::1", "localhost"});
    struct Case {
        const char *address;
        const char *machine;
    };
    // The first machine holding an address keeps it; an IPv4 peer of an
    // IPv6 socket is its IPv4 address.
    for (const Case &c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"::ffff:127.0.0.1", "127.0.0.1"},
                          Case{"::1", "::1"}, Case{"127.0.0.2", ""}, Case{"::2", ""}})
        EXPECT_EQ(at(c.address), c.machine) << c.address;

    // A re-read puts its own addresses in force.
    MachineAddresses::resolve({"localhost"});
    EXPECT_EQ(at("127.0.0.1"), "localhost");
    MachineAddresses::resolve({});
    EXPECT_EQ(at("127.0.0.1"), "");
}

TEST(MachineAddressesTest, OnlyInternetAddressesHaveANumericForm) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr);
    EXPECT_EQ(MachineAddresses::numeric(reinterpret_cast<sockaddr *>(&v4), sizeof v4), "192.0.2.7");
    sockaddr un{};
    un.sa_family = AF_UNIX;
    EXPECT_EQ(MachineAddresses::numeric(&un, sizeof un), "");
    // The family is AF_INET, but a length of 2 does not cover the address bytes, so the result is
    // empty.
    EXPECT_EQ(MachineAddresses::numeric(reinterpret_cast<sockaddr *>(&v4), 2), "");
}

}  // namespace
