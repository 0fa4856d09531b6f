/*
 * Takes over a query on one connection and answers it on another, with one class in two roles told
 * apart by pass. The receiving role runs readRequest and then act, which looks up the machine,
 * acknowledges, and only then waits for the descriptor that follows the acknowledgement. act next
 * moves the record, the machine reference and a new stream into a second object, on which
 * answerThread runs the base class's act. What fails before that move is given back in act itself;
 * afterwards the second object's destructor does it.
 */
#include "cm/qryhelper/QryhelperQueryJobs.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "cm/qryhelper/AnswerThreads.h"
#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"

namespace {

// The longest wait for the descriptor after the acknowledgement.
constexpr int DESCRIPTOR_WAIT_MS = 30000;
const char *const LABEL = "QryhelperQueryJobs";

// Used on a message that is refused: the kernel has already installed its descriptors in this
// process, so they would stay open if the message were merely ignored.
void closeAll(const struct msghdr &m) {
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr;
         c = CMSG_NXTHDR(const_cast<struct msghdr *>(&m), c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The count follows from the length: with a 16-byte control header, as on 64-bit Linux, a
        // cmsg_len of 24 gives (24 - 16) / 4 = 2 descriptors.
        size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < n; i++) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            ::close(fd);
        }
    }
}

}  // namespace

AnswerThreads &QryhelperQueryJobs::answerThreads() {
    // Never destroyed: its threads outlive the process's static objects.
    static AnswerThreads *threads =
        new AnswerThreads(static_cast<int>(std::thread::hardware_concurrency()));
    return *threads;
}

QryhelperQueryJobs::QryhelperQueryJobs(ZvStream &s, Machine *m) : QueryJobs(s, m) {}

// Starts where readRequest would have ended, with the record present and marked as decoded. The
// base class gets the stream as a reference only; passed_stream is what owns it.
QryhelperQueryJobs::QryhelperQueryJobs(ZvStream *client, Machine *m, std::unique_ptr<QueryParms> p)
    : QueryJobs(*client, m), pass(1), passed_stream(client), passed_machine(m) {
    QObjPtr = std::move(p);
    decoded = true;
}

QryhelperQueryJobs::~QryhelperQueryJobs() {
    // The machine goes back first: closing the client's connection tells
    // the client the answer is over, and nothing is touched after it.
    if (passed_machine != nullptr) passed_machine->rel_ref(LABEL);
    // Null in the receiving pass, where the delete does nothing and the stream stays with whoever
    // passed it in.
    delete passed_stream;
}

// Called by readRequest and again by answerThread, so a query that reaches its answer leaves these
// lines twice, with pass 0 and then pass 1.
void QryhelperQueryJobs::logEntry() {
    dprintfx(DBG_TRANSACTION, "@@@ QueryJobs\n");
    dprintfx(DBG_ALWAYS, "Enter QueryJobs::do_command for QRYHELPER, pass = %d.\n", pass);
}

int QryhelperQueryJobs::readRequest() {
    logEntry();
    QObjPtr = std::make_unique<QueryParms>(CmdParms::CMD_FROM_USER);
    Element *e = QObjPtr.get();
    // Not acknowledged: the central manager then answers from the whole
    // record it holds.
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS,
                          "QueryJobs::do_command error receiving QueryParms; the hand-over is "
                          "refused.\n");
    if (stream->route(client_machine) <= 0)
        return unreadable(DBG_ALWAYS,
                          "QueryJobs::do_command cannot receive remote machine name. errno = "
                          "%d.\n",
                          errno);
    return 1;
}

// A missing record or an empty name gives 0 and leaves CmdUser as it was.
int QryhelperQueryJobs::verifyRequester(QueryParms *p) {
    if (p == nullptr || p->name.empty()) return 0;
    CmdUser = p->name;
    return 1;
}

QryhelperQueryJobs::Received QryhelperQueryJobs::receiveDescriptor(int fd, int &client,
                                                                   int wait_ms) {
    struct pollfd ready {};
    ready.fd = fd;
    ready.events = POLLIN;
    int polled;
    do polled = poll(&ready, 1, wait_ms);
    while (polled < 0 && errno == EINTR);
    // poll does not set errno when the time runs out, and act prints errno for RECEIVE_FAILED.
    if (polled == 0) errno = ETIMEDOUT;
    if (polled <= 0) return RECEIVE_FAILED;

    // Letters, so that a short read cannot pass for the two zero bytes.
    char data[32];
    std::memset(data, 'a', sizeof data);
    struct iovec iov {};
    iov.iov_base = data;
    iov.iov_len = sizeof data;
    // The union aligns the buffer for a cmsghdr. Padding can leave room for more than one
    // descriptor: on 64-bit Linux CMSG_SPACE(4) is 24, which holds two, so a second one may arrive
    // without MSG_CTRUNC. The exact cmsg_len test below (20 for one) is what catches it.
    union {
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control;
    std::memset(&control, 0, sizeof control);
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control.buf;
    m.msg_controllen = sizeof control.buf;
    ssize_t n;
    do n = recvmsg(fd, &m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) return RECEIVE_FAILED;

    struct cmsghdr *c = CMSG_FIRSTHDR(&m);
    bool one = c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
               c->cmsg_len == CMSG_LEN(sizeof(int)) && CMSG_NXTHDR(&m, c) == nullptr &&
               (m.msg_flags & MSG_CTRUNC) == 0;
    if (!one || n < 2 || data[0] != 0 || data[1] != 0) {
        closeAll(m);
        return INVALID;
    }
    // From here on the caller owns the descriptor; on the other results client is left untouched.
    std::memcpy(&client, CMSG_DATA(c), sizeof client);
    return RECEIVED;
}

void QryhelperQueryJobs::act() {
    std::unique_ptr<QueryParms> p = std::move(QObjPtr);
    // An unknown name would make a machine of it.
    Machine *m = Machine::get_machine(client_machine.c_str());
    if (m == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "QueryJobs: the client machine of a handed-over query is not a machine of the "
                 "configuration; the hand-over is refused.\n");
        return;
    }
    // Sent only once the machine is known, so a refused machine is never acknowledged. From here
    // to the hand-over to answer, each return must give back the machine's reference.
    if (send_ack(1) <= 0) {
        dprintfx(DBG_ALWAYS, "QueryJobs::do_command send ack failed. errno = %d.\n", errno);
        m->rel_ref(LABEL);
        return;
    }
    stream->decode();
    int client = -1;
    switch (receiveDescriptor(stream->get_fd(), client, DESCRIPTOR_WAIT_MS)) {
        case RECEIVE_FAILED:
            dprintfx(DBG_ALWAYS, "QueryJobs: Can't receive open fd. errno = %d\n", errno);
            m->rel_ref(LABEL);
            return;
        case INVALID:
            dprintfx(DBG_ALWAYS, "QueryJobs: error receiveing fd. Check data is invalid.\n");
            m->rel_ref(LABEL);
            return;
        case RECEIVED:
            break;
    }
    dprintfx(DBG_DETAIL, "QueryJobs: Received fd %d\n", client);

    auto *answer_stream = new ZvStream(new FileDesc(client));
    // No header is read from the client's connection, so the flag is carried over from this
    // transaction.
    answer_stream->routeFlag(routeFlag());
    // The machine's reference goes with the answering transaction.
    auto *answer = new QryhelperQueryJobs(answer_stream, m, std::move(p));
    // Taken before the thread starts, because the thread gives it back and may be done before run
    // returns; after a successful run, answer must not be touched here.
    answer->get_ref(LABEL);
    std::string name = "QueryJobs on fd " + std::to_string(client);
    int rc = answerThreads().run(&QryhelperQueryJobs::answerThread, answer, name.c_str());
    if (rc < 0) {
        dprintfx(DBG_ALWAYS | DBG_CATALOG, 30, 111,
                 "%1$s: 7342-481 Cannot start new TransAction thread. rc = %2$d\n",
                 dprintf_command(), rc);
        // answerThread will not run, so its reference is given back here.
        answer->rel_ref(LABEL);
    }
}

void QryhelperQueryJobs::answerThread(void *transaction) {
    auto *t = static_cast<QryhelperQueryJobs *>(transaction);
    t->logEntry();
    t->set_thread_control();
    // Nothing is read from the client: the record came with the hand-over.
    t->QueryJobs::act();
    Thread::loseControl();
    t->rel_ref(LABEL);
}
