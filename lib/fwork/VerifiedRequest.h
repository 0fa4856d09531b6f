// Bodies: platform/zvapi/fwork/VerifiedRequest.cpp.
// How a client opens a user's request to a daemon: one connection, the
// header (protocol version, route word), the body the caller routes, the end
// of the record; the stream then decodes the answer. The credential that
// proves the user travels in the body (lib/fwork/UserIdentity.h); over the
// Unix socket the connection itself proves it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/fwork/ZvStream.h"

namespace VerifiedRequest {
// Every wait of a client is bounded: the connection, each read and write.
constexpr int WAIT_SECONDS = 30;

// Sends the request over TCP to host:port, or, when unix_path is not empty,
// over that Unix socket. The stream, decoding, once the record went whole;
// null otherwise, with why naming where it could not go and the reason, and
// connected (when given) telling a refused connection from a failed write.
std::unique_ptr<ZvStream> send(const std::string &host, int port, const std::string &unix_path,
                               int route_word, const std::function<bool(ZvStream &)> &body,
                               std::string &why, bool *connected = nullptr);
}  // namespace VerifiedRequest
