// The stand-ins' framing: a listener at 127.0.0.1 that hands each accepted
// connection to its server, the bounds on every wait of a connection, and
// one transaction sent to the central manager. The records and routing are
// the product library's (docs/wire-protocol.md).
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"

// Seconds a stand-in waits for any read or write of a connection.
constexpr int STANDIN_IO_SECONDS = 30;

// Bounds every read and write of the socket to the seconds given.
void boundWaits(int fd, int seconds);

class LoopbackListener {
public:
    // The server owns the connection it is given; it runs on the listener's
    // own thread, one connection after another.
    using Server = std::function<void(FileDesc *)>;

    // Port 0 takes an ephemeral port; address is a loopback address of the
    // host (127.0.0.2, ...) for a peer that stands for a host of its own.
    LoopbackListener(int port, Server server, const char *address = "127.0.0.1");
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    bool ok() const { return listening; }
    int port() const { return sock.port(); }
    // Stops accepting and waits for the connection being served.
    void stop();

private:
    void serve();

    Server server;
    ZvSocket sock;
    bool listening = false;
    std::thread thread;
};

// Reads a request's header; the stream is left decoding its body.
bool readHeader(ZvStream &s, int &version, int &word);

// Answers the request with one int in a record of its own.
bool answerInt(ZvStream &s, int value);

struct WireOutcome {
    bool sent = false;     // header, body and end of record went out
    bool replied = false;  // one int was read back
    int ack = 0;
};

using StandinBody = std::function<bool(ZvStream &)>;

// Sends one transaction to 127.0.0.1:port with the sender and receiver kinds
// and the code, and reads one int back when asked to.
WireOutcome sendTransaction(int port, int sender, int receiver, int code, const StandinBody &body,
                            bool read_reply);

struct StandinTransaction {
    int code = 0;
    StandinBody body;
};

// Sends each transaction of the batch on a connection of its own, all of
// them before any reply is read, then reads one int back from each: a peer
// that serves one transaction a connection answers the whole batch in about
// one round trip. The outcomes are in the batch's order.
std::vector<WireOutcome> sendTransactions(int port, int sender, int receiver,
                                          const std::vector<StandinTransaction> &batch);
