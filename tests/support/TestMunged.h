// The munged a test verifies requesters' credentials with: the one the run
// started (scripts/test.sh names its socket in ZV_TEST_MUNGE_SOCKET), or else
// one of this test program's own, with its own key and socket in a private
// folder, started on first use and stopped by its pid when the program ends.
#pragma once

#include <string>

template <class T>
class Vector;

namespace TestMunged {
// The socket; empty when no munged can run here, and why() says so.
const std::string &socket();
const std::string &why();
// A global configuration line naming the socket, for a test's configuration.
std::string configLine();
// A credential over route_word made by the munge program running as user
// (root only), packed as a request's encryption data. The child only
// changes its identity and runs the program: safe in a process with threads.
bool credentialAs(const char *user, int route_word, Vector<unsigned int> &data);
}  // namespace TestMunged
