// Bodies: platform/zvapi/api/ZvCommands.cpp.
// The command objects the cancel and hold tools send their requests with:
// each makes the tool's process object (reading the configuration) and
// sends one request to the central manager (the first host of
// CENTRAL_MANAGER_LIST at NEGOTIATOR_STREAM_PORT, or a host the caller
// names), over TCP, carrying the MUNGE credential of the caller's real uid
// made by the munged of MUNGE_SOCKET (docs/security.md, "Users"). The
// central manager decides on that verified requester alone.
#pragma once

#include <memory>

#include "lib/config/CmdParms.h"
#include "lib/config/ZvHoldParms.h"
#include "lib/fwork/ZvError.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

// Where a command object sends its request.
enum ZvCommandTarget : int { ZV_CM = 0 };

class ZvApiCommand {
public:
    // The results of sendTransaction.
    static constexpr int SENT_ACCEPTED = 1;
    static constexpr int SENT_REFUSED = -1;
    // The central manager found no job or step the request names.
    static constexpr int SENT_NOTHING_MATCHED = -2;
    // Not sent, or no answer: error() says why.
    static constexpr int SENT_FAILED = 0;

    // The newest error of the last request that failed; null after one
    // that reached the central manager.
    const ZvError *error() const { return _error.get(); }
    // Writes the error's lines, each after the program's name, to standard
    // error; nothing when there is none.
    void explainError() const;

protected:
    explicit ZvApiCommand(const char *program);

    // Sends the record under code to host (null: the configured central
    // manager) at port (0: NEGOTIATOR_STREAM_PORT) and reads the answer:
    // the central manager's 0 gives 1, -1 gives -1, -2 gives -2; anything
    // else, and no connection, no answer or no credential, gives 0 with
    // error() set.
    int send(CmdParms &parms, int code, const char *host, int port);
    // Sets error() to text and returns SENT_FAILED.
    int fail(const string &text);
    // The central manager's host and port (host null: the configured ones);
    // false with error() set when none is configured.
    bool target(const char *host, int port, std::string &to_host, int &to_port);

    string program;
    std::unique_ptr<ZvError> _error;
};

// The cancel request (39), and the clean-machine request (21) of -f.
class ZvCancelCommand : public ZvApiCommand {
public:
    explicit ZvCancelCommand(const char *program) : ZvApiCommand(program) {}
    int sendTransaction(ZvCancelParms *parms, ZvCommandTarget target, const char *host,
                        int port = 0);
    // The machines are to be taken as down: the request is not answered,
    // so 1 once it went whole, else 0 with error() set.
    int sendTransaction(const Vector<string> &hosts);
};

// The hold and release request (40).
class ZvHoldCommand : public ZvApiCommand {
public:
    explicit ZvHoldCommand(const char *program) : ZvApiCommand(program) {}
    // 1 when the configuration is loaded; the tools do not rely on it.
    int verifyConfig();
    int sendTransaction(ZvHoldParms *parms, ZvCommandTarget target, const char *host, int port = 0);
};
