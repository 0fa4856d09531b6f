// The helper's job query handler (31, 147). On the helper's socket (pass 0)
// it receives a query the central manager hands over: the record, whose
// name is the requester the central manager verified, and the client's
// machine; it acknowledges them, takes the client's descriptor from the
// message that follows and starts the answering transaction (pass 1) at
// once on a thread of its own (AnswerThreads.h). That one answers the
// client on its connection, from the mirror, exactly as the central manager
// answers a query it keeps, and closes the connection.
//
// Refusals, each ending the hand-over with a line and no answering thread:
// a record that cannot be read whole (no acknowledgement, so that the
// central manager answers the client itself), a machine the configuration
// does not name, a descriptor message that is not 2 bytes 0 with exactly
// one descriptor.
//
// Locks: none of its own; the answer takes those of QueryJobs.
#pragma once

#include <memory>

#include "cm/request/QueryJobs.h"
#include "lib/util/String.h"

class AnswerThreads;

class QryhelperQueryJobs : public QueryJobs {
public:
    // The receiving transaction, made by the command table's driver.
    QryhelperQueryJobs(ZvStream &s, Machine *m);
    // Releases the answering transaction's machine reference, then its
    // stream, closing the client's connection.
    ~QryhelperQueryJobs() override;

    // The helper hands nothing on.
    int handOver(QueryParms &) override { return 0; }

    // What the descriptor message brought.
    enum Received { RECEIVED, RECEIVE_FAILED, INVALID };
    // Reads the message on fd (one recvmsg): 2 data bytes both 0 and one
    // SCM_RIGHTS control message of exactly one descriptor, which goes to
    // client (close-on-exec). Any other form, a truncated control part or
    // a closed connection is INVALID; every descriptor that came otherwise
    // is closed. Waits at most wait_ms for the message.
    static Received receiveDescriptor(int fd, int &client, int wait_ms);

    // The threads the answers run on; as many wait for the next answer as
    // the machine has processors.
    static AnswerThreads &answerThreads();

    // 0 receives a hand-over, 1 answers.
    int pass = 0;

protected:
    int readRequest() override;
    void act() override;
    // The answer's requester is the one the central manager verified and
    // named in the record: the client's credential was used up there.
    int verifyRequester(QueryParms *p) override;

private:
    // The answering transaction on the client's connection.
    QryhelperQueryJobs(ZvStream *client, Machine *m, std::unique_ptr<QueryParms> p);
    static void answerThread(void *transaction);
    void logEntry();

    string client_machine;
    // The answering transaction's: owned.
    ZvStream *passed_stream = nullptr;
    Machine *passed_machine = nullptr;
};
