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
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "lib/config/Machine.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandTable.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/TransActionCounter.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"

ZvNetProcess *ZvNetProcess::theZvNetProcess = nullptr;

struct ZvNetProcess::Listener {
    ZvNetProcess *process;
    ListenInfo *info;
    bool unix_socket;
    // Guarded by the process's serve_mtx.
    bool running = true;
    bool stop = false;
};

struct ZvNetProcess::Connection {
    ZvNetProcess *process;
    FileDesc *fd;
    bool unix_socket;
};

namespace {
// A pause after a failed accept, so that a lasting failure (no descriptors
// left) does not spin.
constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(50);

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

// Fatal lines of a foreground process whose log is a file.
PrinterToStderr &stderrPrinter() {
    static PrinterToStderr p;
    return p;
}
}  // namespace

// The argument's meaning is left open; every daemon passes 1.
ZvNetProcess::ZvNetProcess(int) {
    theZvNetProcess = this;
    process_uid_name = userName(geteuid());
}

ZvNetProcess::~ZvNetProcess() {
    if (log_printer != nullptr) {
        if (Printer::defPrinter() == log_printer) Printer::setDefPrinter(previous_printer);
        delete log_printer;
    }
    delete command_table;
    if (theZvNetProcess == this) theZvNetProcess = nullptr;
}

int ZvNetProcess::main(int argc, char **argv) {
    initialize(argc, argv);
    config_object = allocateConfig();
    // A refused reading is logged by the reader, naming the file and line;
    // a daemon without its configuration would serve nobody.
    if (ZvConfig::read_config() != 0) return 1;
    config_fresh = true;
    openLog();
    init_cm();
    // The start-up steps read configuration values while a SIGHUP may
    // re-read it: they run with the Configuration Lock held for read.
    lockConfigRead();
    config();
    set_sigs();
    startThreads();
    unlockConfig();
    {
        std::unique_lock<std::mutex> hold(serve_mtx);
        serve_cv.wait(hold, [this] { return stop_requested; });
    }
    wakeUpListenSockets();
    waitForListenSockets();
    std::lock_guard<std::mutex> hold(serve_mtx);
    return open_failed ? 1 : 0;
}

void ZvNetProcess::initialize(int argc, char **argv) {
    Thread::setup();
    dprintf_set_command(myName());
    if (command_table == nullptr) command_table = new CommandTable();
    // The master starts daemons with "-c <communication directory>".
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-f") == 0)
            foreground = true;
        else if (strcmp(argv[i], "-c") == 0 && i + 1 < argc)
            comm_dir = argv[++i];
    }
}

void ZvNetProcess::logFatal(const char *format, ...) {
    string text;
    va_list ap;
    va_start(ap, format);
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text = small;
    } else if (n >= 0) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        vsnprintf(big.data(), big.size(), format, ap);
        text = big.data();
    }
    va_end(ap);
    dprintfx(DBG_ALWAYS, "%s", text.c_str());
    Printer *p = Printer::defPrinter();
    if (foreground && log_printer != nullptr && p == log_printer) {
        stderrPrinter().print(DBG_ALWAYS, text.c_str());
        stderrPrinter().flush();
    }
}

const char *ZvNetProcess::listenerBeingOpened() {
    return listener_being_opened.c_str();
}

void ZvNetProcess::setListenerBeingOpened(const char *what) {
    listener_being_opened = what != nullptr ? what : "";
}

string ZvNetProcess::listenerName(const InetListenInfo &info) {
    string text;
    if (info.address == nullptr || info.address[0] == '\0')
        return dprintfToBuf(text, "port %d", info.port);
    return dprintfToBuf(text, "address %s, port %d", info.address, info.port);
}

string ZvNetProcess::listenerName(const UnixListenInfo &info) {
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

void ZvNetProcess::shutdown() {
    {
        std::lock_guard<std::mutex> hold(serve_mtx);
        stop_requested = true;
        serve_cv.notify_all();
    }
    wakeUpListenSockets();
}

bool ZvNetProcess::shuttingDown() {
    std::lock_guard<std::mutex> hold(serve_mtx);
    return stop_requested;
}

void ZvNetProcess::handleOpenReturn(int rc) {
    if (rc == 0) return;
    logFatal("%s: A listening socket could not be opened: %s (%s)\n", myName(),
             errorText(rc).c_str(), listenerBeingOpened());
    {
        std::lock_guard<std::mutex> hold(serve_mtx);
        open_failed = true;
    }
    shutdown();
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
    {
        std::lock_guard<std::mutex> hold(serve_mtx);
        if (stop_requested) return -ECANCELED;
        listeners.push_back(Listener{this, &info, unix_socket});
        l = &listeners.back();
    }
    int rc = Thread::start(Thread::default_attrs, &ZvNetProcess::listenerThread, l, 0,
                           unix_socket ? "Unix stream listener" : "stream listener");
    if (rc < 0 && rc != -99) {
        std::lock_guard<std::mutex> hold(serve_mtx);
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
        std::lock_guard<std::mutex> hold(serve_mtx);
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
    } else if (l.unix_socket) {
        dprintfx(DBG_ALWAYS, "%s: Listening on Unix stream socket %s\n", myName(), sock->path());
    } else {
        dprintfx(DBG_ALWAYS, "%s: Listening on stream port %d\n", myName(), sock->port());
    }
    setListenerBeingOpened(l.unix_socket
                               ? listenerName(static_cast<UnixListenInfo &>(info)).c_str()
                               : listenerName(static_cast<InetListenInfo &>(info)).c_str());
    handleOpenReturn(rc);
    setListenerBeingOpened("");

    while (rc == 0) {
        {
            std::lock_guard<std::mutex> hold(serve_mtx);
            if (l.stop || stop_requested) break;
        }
        FileDesc *fd = sock->accept();
        std::unique_lock<std::mutex> hold(serve_mtx);
        if (l.stop || stop_requested) {
            delete fd;
            break;
        }
        if (fd == nullptr) {
            hold.unlock();
            std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
            continue;
        }
        ++connections;
        connection_fds.insert(fd->fd());
        hold.unlock();
        Connection *c = new Connection{this, fd, l.unix_socket};
        int started = Thread::start(Thread::default_attrs, &ZvNetProcess::connectionThread, c, 0,
                                    "stream connection");
        if (started < 0 && started != -99) {
            hold.lock();
            connection_fds.erase(fd->fd());
            --connections;
            serve_cv.notify_all();
            hold.unlock();
            delete fd;
            delete c;
        }
    }

    std::lock_guard<std::mutex> hold(serve_mtx);
    if (info.socket != nullptr) info.close();
    l.running = false;
    serve_cv.notify_all();
}

void ZvNetProcess::wakeUpListenSockets() {
    std::lock_guard<std::mutex> hold(serve_mtx);
    for (Listener &l : listeners) {
        l.stop = true;
        if (l.running && l.info->socket != nullptr) l.info->socket->wakeUp();
    }
    // Connections still being served are cut short, so that waiting for
    // them ends.
    for (int fd : connection_fds) ::shutdown(fd, SHUT_RDWR);
}

void ZvNetProcess::waitForListenSockets() {
    std::unique_lock<std::mutex> hold(serve_mtx);
    serve_cv.wait(hold, [this] {
        return connections == 0 && std::none_of(listeners.begin(), listeners.end(),
                                                [](const Listener &l) { return l.running; });
    });
}

// ---- Connections ----

Machine *ZvNetProcess::findPeerMachine(const char *, const char *) {
    return nullptr;
}

void ZvNetProcess::connectionThread(void *arg) {
    Connection *c = static_cast<Connection *>(arg);
    ZvNetProcess *p = c->process;
    FileDesc *fd = c->fd;
    bool unix_socket = c->unix_socket;
    delete c;
    int number = fd->fd();
    p->serveConnection(fd, unix_socket);
    std::lock_guard<std::mutex> hold(p->serve_mtx);
    p->connection_fds.erase(number);
    --p->connections;
    p->serve_cv.notify_all();
}

namespace {
// The peer's host name and numeric address, from the connection.
void peerOf(int fd, bool unix_socket, string &host, string &address) {
    char name[NI_MAXHOST];
    if (unix_socket) {
        if (gethostname(name, sizeof name) != 0) name[0] = '\0';
        name[sizeof name - 1] = '\0';
        host = name;
        address = "";
        return;
    }
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0) return;
    // An IPv4 peer of a dual-stack listener is named by its IPv4 address.
    auto *v6 = reinterpret_cast<struct sockaddr_in6 *>(&ss);
    if (ss.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        struct sockaddr_in v4 {};
        v4.sin_family = AF_INET;
        v4.sin_port = v6->sin6_port;
        memcpy(&v4.sin_addr, &v6->sin6_addr.s6_addr[12], sizeof v4.sin_addr);
        memcpy(&ss, &v4, sizeof v4);
        len = sizeof v4;
    }
    char numeric[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<struct sockaddr *>(&ss), len, numeric, sizeof numeric, nullptr,
                    0, NI_NUMERICHOST) != 0)
        return;
    address = numeric;
    if (getnameinfo(reinterpret_cast<struct sockaddr *>(&ss), len, name, sizeof name, nullptr, 0,
                    NI_NAMEREQD) == 0)
        host = name;
    else
        host = numeric;
}
}  // namespace

void ZvNetProcess::serveConnection(FileDesc *fd, bool unix_socket) {
    string host, address;
    peerOf(fd->fd(), unix_socket, host, address);
    const char *peer = unix_socket ? "the Unix stream socket" : address.c_str();
    ZvStream s(fd);
    s.decode();
    int version = 0;
    int word = 0;
    if (s.route(version) <= 0 || s.route(word) <= 0) {
        dprintfx(DBG_ALWAYS, "%s: Refused a connection from %s: malformed transaction header.\n",
                 myName(), peer);
        return;
    }
    int code = zv_route_code(word);
    if (code == EOCMD) return;
    Machine *m = findPeerMachine(host.c_str(), address.c_str());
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
    m->setLastKnownVersion(version);
    s.setCommonVersion(std::min(version, ZV_PROTOCOL_VERSION));
    s.routeFlag(word);
    Thread *self = Thread::getThread();
    if (self != nullptr) self->setRemoteMachine(m);
    try {
        command_table->execute(code, s, m, nullptr);
    } catch (...) {
        dprintfx(DBG_ALWAYS, "%s: Transaction %s from %s ended with an exception.\n", myName(),
                 command_table->name(code), peer);
        counter->incrData(TransActionCounter::FAILED_IN_TRANSACTIONS);
    }
    Thread::loseControl();
    if (self != nullptr) self->setRemoteMachine(nullptr);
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
}
