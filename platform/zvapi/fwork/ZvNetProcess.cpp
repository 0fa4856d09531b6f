// The library's process framework (stand-in): main and its start-up order,
// the stream listeners, the connection threads, signal delivery and the
// framework's own shutdown. docs/framework.md describes the order and the
// refusals.
#include "lib/fwork/ZvNetProcess.h"

#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "lib/config/Machine.h"
#include "lib/config/MachineAddresses.h"
#include "lib/config/RemoteCmdParms.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CmdReturnData.h"
#include "lib/fwork/CommandTable.h"
#include "lib/fwork/ConnectionDesc.h"
#include "lib/fwork/ConnectionThreads.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/PeerCloseCounts.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/TransAction.h"
#include "lib/fwork/TransActionCounter.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"

ZvNetProcess *ZvNetProcess::theZvNetProcess = nullptr;
ZvConfig *ZvNetProcess::theConfig = nullptr;

struct ZvNetProcess::Listener {
    Listener(ZvNetProcess *p, ListenInfo *i, bool u, const std::string &n, int bound, int timeout)
        : process(p),
          info(i),
          unix_socket(u),
          name(n),
          timeout_s(timeout),
          threads(
              n, bound,
              [this](struct sockaddr_storage &from, socklen_t &length) {
                  return sock->acceptDescriptor(reinterpret_cast<struct sockaddr *>(&from),
                                                &length);
              },
              [this](int fd, const struct sockaddr *from, socklen_t length) {
                  process->serveAccepted(*this, fd, from, length);
              }) {}
    ZvNetProcess *process;
    ListenInfo *info;
    bool unix_socket;
    const std::string name;    // "Unix", or the service's last word ("negotiator")
    const int timeout_s;       // CONNECTION_TIMEOUT when the listener started
    ZvSocket *sock = nullptr;  // set before the threads run, closed after they end
    ConnectionThreads threads;
    PeerCloseCounts refused;       // peers no configured machine holds
    PeerCloseCounts early_closes;  // connections closed before their header
    // Guarded by the process's serve_mtx.
    bool running = true;
    bool stop = false;
};

namespace {
constexpr int DEFAULT_MAX_CONNECTIONS = 256;
constexpr int DEFAULT_CONNECTION_TIMEOUT = 30;

// "Zorva_negotiator" names the negotiator listener; a listener without a
// service is the stream listener.
std::string listenerName(ListenInfo &info, bool unix_socket) {
    if (unix_socket) return "Unix";
    const char *service = static_cast<InetListenInfo &>(info).service;
    if (service == nullptr || *service == '\0') return "stream";
    const char *last = strrchr(service, '_');
    return last != nullptr && last[1] != '\0' ? last + 1 : service;
}

// The send queues' stall time-out from the configuration in force (read
// with the Configuration Lock held or before any thread runs); a re-read
// applies to the connections opened after it.
void takeSendKeywords() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr) return;
    MachineQueue::setStallTimeout(cluster->get_outbound_timeout() * 1000);
}

string userName(uid_t uid) {
    struct passwd pw;
    struct passwd *found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
        return string(pw.pw_name);
    return string("");
}

string errorText(int err) {
    char buf[128];
    return string(strerror_r(err < 0 ? -err : err, buf, sizeof buf));
}

thread_local string listener_being_opened;

// Declared after a connection's stream, so that it runs before the stream
// closes the descriptor.
struct ReleaseBeforeClose {
    ~ReleaseBeforeClose() { ConnectionThreads::release(); }
};

// Fatal lines of a foreground process whose log is a file.
PrinterToStderr &stderrPrinter() {
    static PrinterToStderr p;
    return p;
}
}  // namespace

int ZvNetProcess::check_orphan() {
    pid_t started_by = watched_parent.load();
    if (started_by <= 1) return 0;
    pid_t now = getppid();
    if (now == started_by) return 0;
    // Nothing restarts this process if it fails, and a new master would
    // find its ports taken.
    dprintfx(DBG_ALWAYS,
             "%s: The process %d that started this process has ended; process %d is its parent "
             "now, and nothing supervises this process.\n",
             myName(), static_cast<int>(started_by), static_cast<int>(now));
    return 1;
}

// The argument's meaning is left open; every daemon passes 1.
ZvNetProcess::ZvNetProcess(int) : watched_parent(getppid()) {
    theZvNetProcess = this;
    process_uid_name = userName(geteuid());
}

ZvNetProcess::~ZvNetProcess() {
    {
        StdMutexLock hold(queue_mtx);
        negotiator_queue.reset();
    }
    if (log_printer != nullptr) {
        if (Printer::defPrinter() == log_printer) Printer::setDefPrinter(previous_printer);
        delete log_printer;
    }
    delete command_table;
    {
        StdMutexLock hold(serve_mtx);
        deleteDgramLocked();
    }
    delete listening_count;
    if (theZvNetProcess == this) theZvNetProcess = nullptr;
}

int ZvNetProcess::main(int argc, char **argv) {
    initialize(argc, argv);
    config_object = allocateConfig();
    // A refused reading is logged by the reader, naming the file and line;
    // a daemon without its configuration would serve nobody.
    if (ZvConfig::read_config() != 0) return 1;
    config_fresh = true;
    takeSendKeywords();
    if (open_log_at_start) openLog();
    findMyMachine();
    init_cm();
    // The start-up steps read configuration values while a SIGHUP may
    // re-read it: they run with the Configuration Lock held for read.
    lockConfigRead();
    config();
    init_printer(0);
    set_sigs();
    startThreads();
    unlockConfig();
    {
        StdMutexLock hold(serve_mtx);
        serve_cv.wait(hold.unique(), [this]() REQUIRES(serve_mtx) { return stop_requested; });
    }
    wakeUpListenSockets();
    waitForListenSockets();
    StdMutexLock hold(serve_mtx);
    return open_failed ? 1 : 0;
}

void ZvNetProcess::findMyMachine() {
    char name[NI_MAXHOST];
    if (gethostname(name, sizeof name) != 0) return;
    name[sizeof name - 1] = '\0';
    // The registry keeps its machines: no reference is held. One of an
    // earlier reading that this one no longer names is not this host's.
    Machine *m = Machine::find_machine(name, 0);
    my_machine = m != nullptr && m->isCurrent() ? dynamic_cast<ZvMachine *>(m) : nullptr;
}

int ZvNetProcess::queueNegotiator(OutboundTransAction *tx) {
    tx->get_ref("int ZvNetProcess::queueNegotiator(OutboundTransAction*)");
    int taken = 0;
    {
        StdMutexLock hold(queue_mtx);
        if (negotiator_queue == nullptr) {
            ZvCluster *c = ZvConfig::this_cluster;
            const char *host = nullptr;
            if (c != nullptr && c->get_central_manager_list().size() > 0)
                host = const_cast<Vector<string> &>(c->get_central_manager_list())[0].c_str();
            if (host != nullptr && *host != '\0')
                negotiator_queue =
                    std::make_unique<MachineQueue>(Machine::find_machine(host, 0), ZV_XactCM, host,
                                                   c->get_negotiator_stream_port());
        }
        if (negotiator_queue != nullptr) taken = negotiator_queue->enqueue(tx);
    }
    if (!taken)
        dprintfx(DBG_ALWAYS,
                 "%s: No central manager is configured or its queue is stopped; transaction %d "
                 "is not sent.\n",
                 myName(), tx->getCommand());
    tx->rel_ref("int ZvNetProcess::queueNegotiator(OutboundTransAction*)");
    return taken ? 0 : -1;
}

int ZvNetProcess::queueLocalNegotiator(OutboundTransAction *tx, const char *unix_path) {
    const char *label = "int ZvNetProcess::queueLocalNegotiator(OutboundTransAction*, const char*)";
    tx->get_ref(label);
    // A failed attempt is not repeated here: the sender decides again.
    tx->setRetryLimit(0);
    int taken = 0;
    {
        StdMutexLock hold(queue_mtx);
        if (local_negotiator_queue == nullptr && unix_path != nullptr && *unix_path != '\0')
            local_negotiator_queue =
                std::make_unique<MachineQueue>(getmyZvMachine(), ZV_XactCM, unix_path);
        if (local_negotiator_queue != nullptr) taken = local_negotiator_queue->enqueue(tx);
    }
    if (!taken)
        dprintfx(DBG_ALWAYS,
                 "%s: The queue to the local central manager is stopped; transaction %d is not "
                 "sent.\n",
                 myName(), tx->getCommand());
    tx->rel_ref(label);
    return taken ? 0 : -1;
}

void ZvNetProcess::exit(int rc) {
    fflush(nullptr);
    ::exit(rc);
}

void ZvNetProcess::usage() {
    dprintfx(DBG_ALWAYS, "Usage: %s\n", myName());
    ZvNetProcess::exit(1);
}

void ZvNetProcess::initialize(int argc, char **argv) {
    Thread::setup();
    dprintf_set_command(myName());
    if (command_table == nullptr) command_table = new CommandTable();
    // The master starts daemons with "-c <communication directory>".
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-f") == 0)
            ++foreground_count;
        else if (strcmp(argv[i], "-c") == 0 && i + 1 < argc)
            comm_dir = argv[++i];
    }
}

void ZvNetProcess::logFatal(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    vdprintfx(DBG_ALWAYS, format, ap);
    va_end(ap);
    Printer *p = Printer::defPrinter();
    if (foreground_count > 0 && log_printer != nullptr && p == log_printer) {
        std::string text = dprintf_vformat_line(format, copy);
        stderrPrinter().print(DBG_ALWAYS, text.c_str());
        stderrPrinter().flush();
    }
    va_end(copy);
}

const char *ZvNetProcess::listenerBeingOpened() {
    return listener_being_opened.c_str();
}

void ZvNetProcess::setListenerBeingOpened(const char *what) {
    listener_being_opened = what != nullptr ? what : "";
}

string ZvNetProcess::listenerAddress(const InetListenInfo &info) {
    string text;
    if (info.address == nullptr || info.address[0] == '\0')
        return dprintfToBuf(text, "port %d", info.port);
    return dprintfToBuf(text, "address %s, port %d", info.address, info.port);
}

string ZvNetProcess::listenerAddress(const UnixListenInfo &info) {
    string text;
    return dprintfToBuf(text, "Unix stream socket %s", info.path != nullptr ? info.path : "");
}

void ZvNetProcess::openLog() {
    string name;
    form_logfilename(name);
    if (name.length() > 0) {
        log_printer = new PrinterToFile(name.c_str(), get_max_log_size(), get_max_logbuffer_size(),
                                        get_trunc_on_open() != 0);
        previous_printer = Printer::setDefPrinter(log_printer);
    }
    string &flags = get_debugflags();
    Printer *p = Printer::defPrinter();
    if (p != nullptr && flags.length() > 0) p->setFromText(flags.c_str());
}

void ZvNetProcess::init_printer(int how) {
    if (how == INIT_PRINTER_OPEN_LOG && log_printer == nullptr) openLog();
}

void ZvNetProcess::set_sigs() {
    registerSignal(SIGINT);
    registerSignal(SIGTERM);
}

void ZvNetProcess::registerSignal(int sig) {
    Thread::register_signal_handler(sig, dispatchSignal);
}

void ZvNetProcess::dispatchSignal(int sig) {
    ZvNetProcess *p = theZvNetProcess;
    if (p == nullptr) return;
    switch (sig) {
        case SIGINT:
            p->handleSigint();
            break;
        case SIGTERM:
            p->handleSigterm();
            break;
        case SIGHUP:
            p->handleSighup();
            break;
        case SIGQUIT:
            p->handleSigquit();
            break;
        case SIGTSTP:
            p->handleSigtstp();
            break;
        case SIGUSR1:
            p->handleSigusr1();
            break;
        case SIGUSR2:
            p->handleSigusr2();
            break;
        case SIGCONT:
            p->handleSigcont();
            break;
        case SIGPIPE:
            p->handleSigpipe();
            break;
        default:
            break;
    }
}

void ZvNetProcess::startThreads() {
    startStreamConnectionThread();
    if (netprocessUnixPath() != nullptr) startUnixConnectionThread();
}

// The listeners are woken first: once main is told, it may return and the
// process object go, so nothing here may follow the notice.
void ZvNetProcess::shutdown() {
    wakeUpListenSockets();
    StdMutexLock hold(serve_mtx);
    stop_requested = true;
    serve_cv.notify_all();
}

bool ZvNetProcess::shuttingDown() {
    StdMutexLock hold(serve_mtx);
    return stop_requested;
}

void ZvNetProcess::handleOpenReturn(int rc) {
    if (rc == 0) return;
    logFatal("%s: A listening socket could not be opened: %s (%s)\n", myName(),
             errorText(rc).c_str(), listenerBeingOpened());
    {
        StdMutexLock hold(serve_mtx);
        open_failed = true;
    }
    shutdown();
}

// Unchecked: listening_count is a gate created held by the listeners; the
// start-up thread's write hold waits for their releases, and each listener
// opens its share without having taken it.
void ZvNetProcess::openListeningCount(int listeners, const char *caller) NO_THREAD_SAFETY_ANALYSIS {
    StdMutexLock hold(listening_mtx);
    listening_count = new Semaphore(0, listeners);
    LockTrace::listeningCountInitialized(*listening_count, caller, listeners);
}

void ZvNetProcess::waitForListenerReports(const char *caller) NO_THREAD_SAFETY_ANALYSIS {
    LockTrace::write(*listening_count, caller, __LINE__, "listening_count");
    StdMutexLock hold(listening_mtx);
    LockTrace::release(*listening_count, caller, __LINE__, "listening_count");
    delete listening_count;
    listening_count = nullptr;
}

bool ZvNetProcess::releaseListeningCount(const char *caller) NO_THREAD_SAFETY_ANALYSIS {
    StdMutexLock hold(listening_mtx);
    if (listening_count == nullptr || listening_count->sharedCount() <= 0) return false;
    LockTrace::release(*listening_count, caller, __LINE__, "listening_count");
    return true;
}

void ZvNetProcess::reportOpenFailure(int rc, const string &listener) {
    setListenerBeingOpened(listener.c_str());
    handleOpenReturn(rc);
    setListenerBeingOpened("");
}

// ---- Listeners ----

int ZvNetProcess::startStreamConnectionThread() {
    stream_listen_info.port = netprocessStreamPort();
    stream_listen_info.setService(netprocessService());
    return startStreamConnectionThread(stream_listen_info);
}

int ZvNetProcess::startStreamConnectionThread(InetListenInfo &info) {
    return startListener(info, false);
}

int ZvNetProcess::startUnixConnectionThread() {
    const char *path = netprocessUnixPath();
    if (path == nullptr) return -EINVAL;
    unix_listen_info.setPath(path);
    return startUnixConnectionThread(unix_listen_info);
}

int ZvNetProcess::startUnixConnectionThread(UnixListenInfo &info) {
    return startListener(info, true);
}

int ZvNetProcess::startListener(ListenInfo &info, bool unix_socket) {
    Listener *l;
    // Read here, under the Configuration Lock that start-up holds.
    ZvCluster *cluster = ZvConfig::this_cluster;
    int bound = cluster != nullptr ? cluster->get_max_connections() : DEFAULT_MAX_CONNECTIONS;
    int timeout =
        cluster != nullptr ? cluster->get_connection_timeout() : DEFAULT_CONNECTION_TIMEOUT;
    {
        StdMutexLock hold(serve_mtx);
        if (stop_requested) return -ECANCELED;
        listeners.emplace_back(this, &info, unix_socket, listenerName(info, unix_socket), bound,
                               timeout);
        l = &listeners.back();
    }
    int rc = Thread::start(Thread::default_attrs, &ZvNetProcess::listenerThread, l, 0,
                           unix_socket ? "Unix stream listener" : "stream listener");
    if (rc < 0 && rc != -99) {
        StdMutexLock hold(serve_mtx);
        l->running = false;
        serve_cv.notify_all();
        return rc;
    }
    return 0;
}

void ZvNetProcess::listenerThread(void *arg) {
    Listener *l = static_cast<Listener *>(arg);
    l->process->acceptLoop(*l);
}

void ZvNetProcess::acceptLoop(Listener &l) {
    ListenInfo &info = *l.info;
    ZvSocket *sock = new ZvSocket;
    int rc;
    if (l.unix_socket) {
        UnixListenInfo &u = static_cast<UnixListenInfo &>(info);
        rc = sock->listenUnix(u.path != nullptr ? u.path : "", u.backlog);
        if (rc == 0 && u.mode >= 0 && chmod(u.path, static_cast<mode_t>(u.mode)) != 0) rc = -errno;
    } else {
        InetListenInfo &in = static_cast<InetListenInfo &>(info);
        // IPv6 on every address takes IPv4 too; without IPv6, IPv4 alone.
        rc = sock->listenInet(AF_INET6, in.address, in.port);
        if (rc == -EAFNOSUPPORT ||
            (rc != 0 && in.address != nullptr && strchr(in.address, ':') == nullptr))
            rc = sock->listenInet(AF_INET, in.address, in.port);
        if (rc == 0) in.bound_port = sock->port();
    }
    {
        StdMutexLock hold(serve_mtx);
        info.thread_id = pthread_self();
        Thread *self = Thread::getThread();
        info.zv_thread_id = self != nullptr ? self->number() : -1;
        if (rc == 0) {
            delete info.socket;  // a record opened again
            info.socket = sock;
        }
    }
    if (rc != 0) {
        delete sock;
        dprintfx(DBG_ALWAYS, "%s: The %s listener could not open its socket.\n", myName(),
                 l.name.c_str());
    } else {
        if (l.unix_socket)
            dprintfx(DBG_ALWAYS, "%s: Listening on Unix stream socket %s\n", myName(),
                     sock->path());
        else
            dprintfx(DBG_ALWAYS, "%s: Listening on stream port %d\n", myName(), sock->port());
        dprintfx(DBG_ALWAYS,
                 "%s: The %s listener serves at most %d connections at once, each header "
                 "within %d s.\n",
                 myName(), l.name.c_str(), l.threads.bound(), l.timeout_s);
    }
    setListenerBeingOpened(l.unix_socket
                               ? listenerAddress(static_cast<UnixListenInfo &>(info)).c_str()
                               : listenerAddress(static_cast<InetListenInfo &>(info)).c_str());
    handleOpenReturn(rc);
    setListenerBeingOpened("");

    if (rc == 0) {
        l.sock = sock;
        // This thread is the first of the listener's connection threads.
        l.threads.run();
    }

    // Every connection thread ends before the record goes away with the
    // process object.
    l.threads.stop();
    if (rc == 0) sock->wakeUp();
    l.threads.join();
    StdMutexLock hold(serve_mtx);
    if (info.socket != nullptr) info.close();
    l.running = false;
    serve_cv.notify_all();
}

void ZvNetProcess::wakeUpListenSockets() {
    StdMutexLock hold(serve_mtx);
    wakeDgramLocked();
    // Stopping the threads also cuts the connections they serve short, so
    // that waiting for them ends.
    for (Listener &l : listeners) {
        l.stop = true;
        l.threads.stop();
        if (l.running && l.info->socket != nullptr) l.info->socket->wakeUp();
    }
}

void ZvNetProcess::waitForListenSockets() {
    StdMutexLock hold(serve_mtx);
    serve_cv.wait(hold.unique(), [this]() REQUIRES(serve_mtx) {
        return !dgramRunningLocked() && std::none_of(listeners.begin(), listeners.end(),
                                                     [](const Listener &l) { return l.running; });
    });
}

// ---- Connections ----

// The registry keeps its machines, so the pointer stays good without a
// reference of the caller's.
Machine *ZvNetProcess::findPeerMachine(const char *host, const char *) {
    Machine *m = Machine::find_machine(host, 0);
    return m != nullptr && m->isCurrent() ? m : nullptr;
}

bool ZvNetProcess::admit(Listener &l, int fd, const struct sockaddr *from, socklen_t from_len,
                         string &peer, string &host, Machine *&m) {
    string address;
    if (l.unix_socket) {
        char name[NI_MAXHOST];
        if (gethostname(name, sizeof name) != 0) name[0] = '\0';
        name[sizeof name - 1] = '\0';
        host = name;
        peer = "the Unix stream socket";
    } else {
        address = MachineAddresses::numeric(from, from_len).c_str();
        host = MachineAddresses::machineAt(from, from_len).c_str();
        peer = address;
    }
    if (l.unix_socket && !admitUnixPeer(fd)) {
        FileDesc unread(fd);
        ReleaseBeforeClose release;
        return false;
    }
    m = findPeerMachine(host.c_str(), address.c_str());
    if (m != nullptr) return true;
    // A local peer is refused after its request is read: closing first
    // would fail its write, and it would never see the refusal.
    if (l.unix_socket) return true;
    std::string who = host.length() > 0 ? host.c_str() : peer.c_str();
    l.refused.count(peer.c_str(), [&](const std::string &from, int n) {
        if (n == 1)
            dprintfx(DBG_ALWAYS,
                     "%s: Refused a connection from %s on the %s listener: %s is not a known "
                     "machine.\n",
                     myName(), from.c_str(), l.name.c_str(),
                     from == peer.c_str() ? who.c_str() : from.c_str());
        else
            dprintfx(DBG_ALWAYS,
                     "%s: Refused %d connections from %s on the %s listener in the last minute: "
                     "it is not a known machine.\n",
                     myName(), n, from.c_str(), l.name.c_str());
    });
    // Answered at once, nothing read: the peer learns it is refused, and
    // holds neither a thread nor the descriptor. Logged first, so that the
    // line is there once the peer has its answer.
    ZvStream s(new FileDesc(fd));
    ReleaseBeforeClose release;
    s.encode();
    int ack = -1;
    if (s.route(ack) > 0) s.endofrecord(TRUE);
    return false;
}

void ZvNetProcess::serveAccepted(Listener &l, int fd, const struct sockaddr *from,
                                 socklen_t from_len) {
    string peer, host;
    Machine *m = nullptr;
    if (!admit(l, fd, from, from_len, peer, host, m)) return;
    serveConnection(l, new ConnectionDesc(fd, l.timeout_s * 1000), m, peer, host);
}

void ZvNetProcess::closedBeforeHeader(Listener &l, const string &peer, const char *why) {
    l.early_closes.count(peer.c_str(), [&](const std::string &from, int n) {
        if (n == 1 && from == peer.c_str())
            dprintfx(DBG_ALWAYS, "%s: Refused a connection from %s: %s.\n", myName(), from.c_str(),
                     why);
        else
            dprintfx(DBG_ALWAYS,
                     "%s: Refused %d connections from %s on the %s listener in the last minute "
                     "before their transaction header.\n",
                     myName(), n, from.c_str(), l.name.c_str());
    });
}

void ZvNetProcess::runTransaction(ZvStream &s, Machine *m, int code, int version, int word,
                                  const char *peer) {
    // Set only when it changed: every connection of a busy peer would
    // otherwise queue for the machine's write lock.
    if (m->getLastKnownVersion() != version) m->setLastKnownVersion(version);
    s.setCommonVersion(std::min(version, ZV_PROTOCOL_VERSION));
    s.routeFlag(word);
    Thread *self = Thread::getThread();
    if (self != nullptr) self->setRemoteMachine(m);
    try {
        command_table->execute(code, s, m, nullptr);
    } catch (...) {
        dprintfx(DBG_ALWAYS, "%s: Transaction %s from %s ended with an exception.\n", myName(),
                 command_table->name(code), peer);
        m->getCounter()->incrData(TransActionCounter::FAILED_IN_TRANSACTIONS);
    }
    Thread::loseControl();
    if (self != nullptr) self->setRemoteMachine(nullptr);
}

void ZvNetProcess::serveConnection(Listener &l, ConnectionDesc *fd, Machine *m,
                                   const string &peer_text, const string &host) {
    const char *peer = peer_text.c_str();
    ZvStream s(fd);
    ReleaseBeforeClose release;
    s.decode();
    int version = 0;
    int word = 0;
    fd->setHeaderDeadline(l.timeout_s * 1000);
    if (!readHeader(s, l.unix_socket, version, word)) {
        string why;
        if (fd->timedOut() != ConnectionDesc::NOT_TIMED_OUT) {
            dprintfToBuf(why, "no transaction header within %d s", l.timeout_s);
            l.threads.closedIdle();
        } else {
            why = "malformed transaction header";
        }
        closedBeforeHeader(l, peer_text, why.c_str());
        return;
    }
    fd->clearHeaderDeadline();
    int code = zv_route_code(word);
    if (code == EOCMD) return;
    if (m == nullptr) {
        string why;
        refuse(s, peer, dprintfToBuf(why, "%s is not a known machine", host.c_str()).c_str(), code);
        return;
    }
    TransActionCounter *counter = m->getCounter();
    counter->incrData(TransActionCounter::TOTAL_CONNECTIONS);
    if (version < ZV_OLDEST_PROTOCOL_VERSION || version > ZV_PROTOCOL_VERSION) {
        counter->incrData(TransActionCounter::FAILED_CONNECTIONS);
        string why;
        refuse(s, peer, dprintfToBuf(why, "protocol version %d is not spoken", version).c_str(),
               code);
        return;
    }
    if (command_table == nullptr || !command_table->is_valid(code)) {
        counter->incrData(TransActionCounter::FAILED_CONNECTIONS);
        string why;
        refuse(s, peer, dprintfToBuf(why, "transaction code %d is not served", code).c_str(), code);
        return;
    }
    if (!peerMaySend(m, code)) {
        counter->incrData(TransActionCounter::FAILED_CONNECTIONS);
        refuse(s, peer, "the peer may not send it", code);
        return;
    }
    runTransaction(s, m, code, version, word, peer);
    // A transaction that let its connection go (a job query handed over)
    // has destroyed the descriptor with it.
    if (s.isEnabled() && fd->timedOut() == ConnectionDesc::STALLED)
        dprintfx(DBG_ALWAYS,
                 "%s: Closed the connection of transaction %s from %s on the %s listener: it "
                 "stalled for %d s.\n",
                 myName(), command_table->name(code), peer, l.name.c_str(), l.timeout_s);
}

bool ZvNetProcess::readHeader(ZvStream &s, bool, int &version, int &word) {
    return s.route(version) > 0 && s.route(word) > 0;
}

void ZvNetProcess::refuse(ZvStream &s, const char *peer, const char *why, int code) {
    dprintfx(DBG_ALWAYS, "%s: Refused transaction %s (%d) from %s: %s.\n", myName(),
             command_name(code), code, peer, why);
    // The rest of the request is read first, so that closing does not reset
    // the connection before the refusal arrives; a request cut off by the
    // peer has nobody left to answer.
    if (!s.skiprecord()) return;
    s.encode();
    int ack = -1;
    if (s.route(ack) > 0) s.endofrecord(TRUE);
}

void ZvNetProcess::init_params() {
    if (config_fresh) {
        config_fresh = false;
        return;
    }
    ZvConfig::read_config();
    takeSendKeywords();
}

void ZvNetProcess::sendCmdReturnData(Context *remote_parms, int return_kind, int data_kind,
                                     int code, int rc, const string &text) {
    auto *remote = dynamic_cast<RemoteCmdParms *>(remote_parms);
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvMCluster *own = cluster != nullptr ? cluster->getMCluster() : nullptr;
    ZvMCluster *origin = remote != nullptr && own != nullptr
                             ? own->getRemoteCluster(remote->origin_cluster)
                             : nullptr;
    if (own != nullptr) own->rel_ref(__PRETTY_FUNCTION__);
    if (origin == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "%s: The return data of %s (rc %d) has no cluster in force to go to; nothing is "
                 "sent.\n",
                 __PRETTY_FUNCTION__, command_name(code), rc);
        return;
    }
    auto *tx = new CmdReturnDataOutboundTransaction(return_kind, data_kind, code, rc, text);
    tx->origin(ZV_XactCM);
    tx->destination(ZV_XactCM);
    tx->get_ref(__PRETTY_FUNCTION__);
    if (!origin->forceQueueCM(tx))
        dprintfx(DBG_ALWAYS,
                 "%s: The return data of %s (rc %d) cannot go to the central manager of cluster "
                 "%s: its address is not known.\n",
                 __PRETTY_FUNCTION__, command_name(code), rc, origin->getMyName().c_str());
    tx->rel_ref(__PRETTY_FUNCTION__);
    origin->rel_ref(__PRETTY_FUNCTION__);
}
