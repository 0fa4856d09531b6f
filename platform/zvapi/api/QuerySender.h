// How a query reaches its daemon (the central manager, or a job-queue or
// execution daemon): the request record under its transaction code, over
// TCP with the caller's MUNGE credential or over the central manager's Unix
// socket (docs/security.md, "Users"), through the clients' one request path
// (lib/fwork/VerifiedRequest.h).
#pragma once

#include <memory>
#include <string>

#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/util/String.h"

class QueryParms;
class ZvStream;

struct QueryTarget {
    std::string host = "127.0.0.1";
    int port = 0;
    // The munged whose credential proves the caller over TCP.
    std::string munge_socket;
    // When set, the query goes over this Unix socket instead.
    std::string unix_path;
    // The daemon's kind in the route word, which the credential covers, and
    // how a failure names it.
    int receiver = ZV_XactCM;
    std::string daemon = "the central manager";
};

class QuerySender {
public:
    // Why a send failed.
    enum Failure : int {
        SENT = 0,
        NO_CREDENTIAL,
        NO_CONNECTION,
        NOT_WRITTEN,
    };

    // Writes request under the transaction code to the target; the stream,
    // turned to decode for the answer, or null with failure and why set.
    static std::unique_ptr<ZvStream> send(const QueryTarget &target, int code, QueryParms &request,
                                          Failure &failure, string &why);
};
