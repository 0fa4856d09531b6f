// Bodies: lib/fwork/ZvNetProcess.cpp (own), platform/zvapi/fwork/ZvNetProcess.cpp.
// The daemon process framework. A daemon derives its process object from
// ZvNetProcess, overrides the start-up steps it needs, and hands control to
// main, which runs the steps in a fixed order (docs/framework.md), serves
// inbound transactions on its stream listeners until shutdown, and returns.
//
// Inbound connections: a listener's connection threads (ConnectionThreads:
// at most MAX_CONNECTIONS at once) accept, and the thread that accepted a
// connection serves it. It takes the peer's machine from the connection's
// address (findPeerMachine; never from what the peer sends) and refuses an
// unknown one before reading anything; for a known one it reads the
// header (protocol version, route word) within CONNECTION_TIMEOUT, records
// the version on the machine, names the machine as the thread's peer and
// runs the command table's entry for the code. A malformed or late header,
// a version it cannot speak or a code the table does not serve is logged
// and refused (one XDR int -1 where the header could be read); the daemon
// goes on. docs/framework.md has the limits and the log lines.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "lib/fwork/ListenInfo.h"
#include "lib/fwork/NetProcess.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/StdMutex.h"
#include "lib/util/Hashtable.h"
#include "lib/util/String.h"

class CommandTable;
class Context;
class ConnectionDesc;
class FileDesc;
class MachineQueue;
class OutboundTransAction;
class Printer;
class Machine;
class Step;
class ZvAdapter;
class ZvCluster;
class ZvConfig;
class ZvMCluster;
class ZvMachine;
class ZvStream;

// The oldest peer version this system still speaks.
constexpr int ZV_OLDEST_PROTOCOL_VERSION = 89;

class ZvNetProcess : public NetProcess {
public:
    // The process object; null until one is built and again once it is gone.
    static ZvNetProcess *theZvNetProcess;
    // A tool's configuration object: set once its configuration was read,
    // null otherwise (lib/api/ApiProcess.h).
    static ZvConfig *theConfig;

    explicit ZvNetProcess(int flags);
    ~ZvNetProcess() override;

    // The framework's entry: the start-up steps, then serving until shutdown.
    // 0 after a clean stop, 1 when start-up failed.
    int main(int argc, char **argv);

    // --- Start-up steps and settings a daemon overrides (slot order) ---
    // Starts the stream listener and, with a Unix path, the Unix listener.
    virtual void startThreads();
    // Creates the command table and takes the framework's arguments.
    virtual void initialize(int argc, char **argv);
    // Called with the Configuration Lock held for read.
    virtual void config() {}
    // Registers SIGINT and SIGTERM.
    virtual void set_sigs();
    virtual const char *netprocessService() { return ""; }
    // 0 binds an ephemeral port; the listener reports the one it got.
    virtual int netprocessStreamPort() { return 0; }
    // Null: no Unix stream listener.
    virtual const char *netprocessUnixPath() { return nullptr; }
    // Stops every listener the framework started from accepting.
    virtual void wakeUpListenSockets();
    // Waits until those listeners and their connections have ended.
    virtual void waitForListenSockets();
    virtual const char *myName() { return "ZvNetProcess"; }
    virtual const char *myDebugName() { return ""; }
    // Called once by each listener with the result of opening its socket
    // (0 or -errno). A failure stops the process: main returns 1.
    // listenerBeingOpened names that listener meanwhile.
    virtual void handleOpenReturn(int rc);
    // An empty name keeps the printer the process already has.
    virtual void form_logfilename(string &name) { name = ""; }
    virtual string &get_debugflags() { return debug_flags; }
    virtual int get_max_log_size() { return 0; }
    virtual int get_max_logbuffer_size() { return 0; }
    virtual int get_trunc_on_open() { return 0; }
    virtual int init_cm() { return 0; }
    virtual void init_cm_recovery() {}
    // Re-reads the configuration files, so that the configuration objects
    // reflect them as they are now, and gives the send queues their stall
    // time-out (OUTBOUND_TIMEOUT) again; the first call at start-up finds
    // them just read by main, which took the time-out, and reads nothing.
    virtual void init_params();
    virtual int transactionOrigin() { return 0; }
    virtual const char *myDCEName() { return ""; }
    // The configuration object; the framework keeps it for the life of the
    // process.
    virtual ZvConfig *allocateConfig() { return nullptr; }
    virtual void startClusterDownThread(ZvMCluster *) {}
    virtual void startClusterUpThread(ZvMCluster *) {}
    virtual void handleSigint() { shutdown(); }
    virtual void handleSigterm() { shutdown(); }
    virtual void handleSighup() {}
    virtual int default_timer_interval() { return 0; }
    // After config: a daemon's own printer and start-up report.
    // INIT_PRINTER_OPEN_LOG opens the log (form_logfilename and the log
    // accessors) when it is not open yet; any other value does nothing.
    static constexpr int INIT_PRINTER_OPEN_LOG = 4;
    virtual void init_printer(int how);
    // Ends the process with rc; never returns.
    [[noreturn]] virtual void exit(int rc);
    // The command-line usage line; ends the process.
    [[noreturn]] virtual void usage();

    // --- Defaults kept where a daemon does not replace them ---
    virtual void regmgrRecovery(const char *, int) {}
    virtual void cmRecovery(const char *, int) {}
    virtual void adapterFailure(ZvAdapter *) {}
    virtual void adapterRecovery(ZvAdapter *) {}
    virtual void set_reconfig_adapters() {}
    virtual void clear_reconfig_adapters() {}
    virtual int get_reconfig_adapters() { return 0; }
    virtual void set_dynamic_adapters() {}
    virtual void clear_dynamic_adapters() {}
    virtual int get_dynamic_adapters() { return 0; }
    virtual int get_reconfig_adapters_ioctl_only() { return 0; }
    virtual void set_reconfig_adapters_ioctl_only() {}
    virtual int switchTableIndex() { return 0; }
    virtual void sendRemoteMail(const string &, const string &, const string &) {}
    virtual void sendLocalMailAdmin(const string &, const string &) {}
    virtual void addStartdToVerify(const string &) {}
    using StartdTable =
        RefcountedHashtable<string, string, hashfunction<string>, std::equal_to<string> >;
    virtual int addStartdListToVerify(StartdTable *hosts, const char *sender);
    virtual int statusUpdateAck(int code, Step *) { return code; }
    virtual const string &getProcessUidName() { return process_uid_name; }
    virtual int drainNegotiator(int how) {
        return drain_target != nullptr ? drain_target->drain(how) : 0;
    }
    virtual void handleSigquit() {}
    virtual void handleSigtstp() {}
    virtual void handleSigusr1() {}
    virtual void handleSigusr2() {}
    virtual void handleSigcont() {}
    virtual void handleSigpipe() {}

    // The peer of an inbound connection, from the connection: host is the
    // name of the configured machine holding the peer's address
    // (MachineAddresses; "" when none does; the local host for a Unix
    // socket), address its numeric address ("" for a Unix socket). Null
    // refuses the connection: by default a peer is known when a machine of
    // the configuration in force holds its address. Called on the
    // connection thread that accepted the connection, so on several
    // threads at once.
    virtual Machine *findPeerMachine(const char *host, const char *address);
    // Whether the peer may send the transaction of that code (a registered
    // one); a refusal is answered and logged like an unserved code. By
    // default every peer may send every code.
    virtual bool peerMaySend(Machine *, int) { return true; }
    // Whether a peer of the Unix listener is served at all, judged from its
    // connection (fd) before anything is read; false closes it unread. By
    // default every local peer is.
    virtual bool admitUnixPeer(int) { return true; }
    // Reads an admitted connection's transaction header: by default the
    // peer's protocol version and the route word. False when it could not
    // be read whole. unix_socket: the connection came on the Unix listener.
    virtual bool readHeader(ZvStream &s, bool unix_socket, int &version, int &word);

    // --- Framework services ---
    // Delivers sig, on the signal thread, to the process's handler of it.
    static void registerSignal(int sig);
    // Stops the listeners from accepting and ends serving; returns at once.
    virtual void shutdown();
    // Whether shutdown was asked for.
    bool shuttingDown();
    // The framework's check for a process whose parent is gone: 1, logged,
    // when the process that started this one (the parent when the process
    // object was built) has ended and the process was handed to another
    // parent; else 0. A process started by process 1 has no parent to lose.
    int check_orphan();
    // The parent check_orphan compares with.
    void watchParent(pid_t parent) { watched_parent = parent; }
    // The count of -f on the command line (foreground: a log file's fatal
    // lines go to standard error too).
    int foregroundCount() const { return foreground_count; }

    // Listener starts: the stream listener on netprocessStreamPort, the Unix
    // listener on netprocessUnixPath, or one on a record of the caller's.
    // 0 when the listener thread was started, else negative.
    int startStreamConnectionThread();
    int startStreamConnectionThread(InetListenInfo &info);
    int startUnixConnectionThread();
    int startUnixConnectionThread(UnixListenInfo &info);
    // The datagram listener on netprocessDgramPort: one thread that takes
    // each datagram as one transaction, with the peer check and the command
    // table of the stream listeners (docs/framework.md, "Datagram
    // listener"). It reports its opening through handleOpenReturn. 0 when
    // its thread was started, else negative.
    int startDgramConnectionThread() EXCLUDES(serve_mtx);
    // The port the datagram listener is bound to; 0 until it is open.
    int dgramPort() EXCLUDES(serve_mtx);

    // --- Start-up's wait for its listeners ---
    // The gate a daemon's startThreads waits at until each listener it
    // started has reported its opening: held for read by one reader per
    // listener. Exists only while start-up waits; the pointer is guarded by
    // listening_mtx. caller: the function the lock trace names.
    Semaphore *listening_count = nullptr;
    void openListeningCount(int listeners, const char *caller);
    // Returns once every listener has reported; then the gate is gone.
    void waitForListenerReports(const char *caller);
    // One listener's report gives back its hold. False when start-up does
    // not wait for it (no gate, or every hold given back).
    bool releaseListeningCount(const char *caller);
    // handleOpenReturn for a listener that never ran, named as given.
    void reportOpenFailure(int rc, const string &listener);

    // Hands an outbound transaction to the send queue to the central
    // manager (the first host of CENTRAL_MANAGER_LIST at its
    // NEGOTIATOR_STREAM_PORT), made at the first use; the caller gives the
    // transaction up. 0 when the queue took it; -1 (logged) when no central
    // manager is configured or the queue is stopped.
    int queueNegotiator(OutboundTransAction *tx) EXCLUDES(queue_mtx);
    // The same to the central manager of this machine over its Unix stream
    // socket at unix_path (the path of the first call is kept), so that the
    // connection itself tells who sends (SO_PEERCRED). The queue makes one
    // attempt per transaction: the transaction is destroyed once, sent or
    // given up. 0 when the queue took it; -1 (logged) when it is stopped.
    int queueLocalNegotiator(OutboundTransAction *tx, const char *unix_path) EXCLUDES(queue_mtx);

    // The communication directory: taken from the configuration the first
    // time it is asked for while still empty.
    virtual string &commDirectory();

    // A line that ends start-up: logged, and written to standard error too
    // while a log file takes the lines of a process started with -f.
    void logFatal(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // The listener whose opening the calling thread reports ("port 9614",
    // "address ::1, port 9614", "Unix stream socket PATH"); "" elsewhere.
    static const char *listenerBeingOpened();
    static void setListenerBeingOpened(const char *what);
    static string listenerAddress(const InetListenInfo &info);
    static string listenerAddress(const UnixListenInfo &info);

    // The Configuration Lock, while the process object exists; each writes
    // the lock's trace lines. The caller gives the lock back, so each states
    // its effect on the process object's config_lock.
    static void lockConfigRead() ACQUIRE_SHARED(theZvNetProcess->config_lock);
    static void lockConfigWrite() ACQUIRE(theZvNetProcess->config_lock);
    static void unlockConfig() RELEASE_GENERIC(theZvNetProcess->config_lock);
    static const char *configState();
    static int sharedCount();

    // Answers the requester of a request forwarded from another cluster:
    // the return and data kinds, the request's code, its return code and
    // text go (CmdReturnDataCmd) to the central manager of the cluster
    // remote_parms (a RemoteCmdParms) names, the one whose connection the
    // request came on. Nothing goes, and a line says so, when that cluster
    // is not in force or its central manager's address is not known.
    static void sendCmdReturnData(Context *remote_parms, int return_kind, int data_kind, int code,
                                  int rc, const string &text);

    // --- The daemons' ports, for the start-up check of daemons already running ---
    struct DaemonPorts {
        int startd = 0, negotiator = 0, collector = 0, schedd = 0, schedd_status = 0, master = 0,
            resource_mgr = 0, region_mgr = 0;
    };
    // Takes each daemon's stream port from the configuration in force.
    void set_daemon_port_numbers();
    const DaemonPorts &daemonPorts() const { return daemon_ports; }
    // 1 when the TCP port cannot be bound (a daemon or something else holds
    // it), else 0; port 0 is never probed.
    static int daemon_running(int port);

    // The host of the active resource manager as the master last named it
    // (193); empty until then. Changed and read under config_lock.
    void resdChange(const string &name) REQUIRES(config_lock) { active_resd = name; }
    string activeResd() REQUIRES_SHARED(config_lock) { return active_resd; }

    // The machine of the configuration named by this host's name, found when
    // main has read the configuration; null when none is named so.
    ZvMachine *getmyZvMachine() { return my_machine; }
    ZvCluster *getmyZvCluster() { return my_cluster; }
    CommandTable *commandTable() { return command_table; }
    InetListenInfo &streamListenInfo() { return stream_listen_info; }
    UnixListenInfo &unixListenInfo() { return unix_listen_info; }

    // What drainNegotiator forwards to.
    class DrainTarget {
    public:
        virtual ~DrainTarget() {}
        virtual int drain(int how) = 0;
    };
    void setDrainTarget(DrainTarget *t) { drain_target = t; }

protected:
    CommandTable *command_table = nullptr;
    string comm_dir;
    string core_dir;           // -C: where the process and the daemons it starts dump core
    int foreground_count = 0;  // count of -f; set by initialize, read-only after
    // False for a daemon that opens its log itself, with
    // init_printer(INIT_PRINTER_OPEN_LOG) after its start-up checks; set by
    // its constructor.
    bool open_log_at_start = true;
    string debug_flags;
    string process_uid_name;
    ZvMachine *my_machine = nullptr;
    ZvCluster *my_cluster = nullptr;
    ZvConfig *config_object = nullptr;
    SemaphoreConfig config_lock;
    DaemonPorts daemon_ports;  // set_daemon_port_numbers; start-up thread only
    string active_resd GUARDED_BY(config_lock);

private:
    struct Listener;
    struct DgramListener;

    int startListener(ListenInfo &info, bool unix_socket);
    static void listenerThread(void *arg);
    void acceptLoop(Listener &l);
    // Names the peer of a new connection and its machine; false once a TCP
    // peer no configured machine holds is refused and closed. A Unix peer
    // is admitted with a null machine and refused after its header. from:
    // the peer's address as accept gave it.
    bool admit(Listener &l, int fd, const struct sockaddr *from, socklen_t from_len, string &peer,
               string &host, Machine *&m);
    // Admits and serves one accepted connection on the thread that accepted
    // it, and closes it.
    void serveAccepted(Listener &l, int fd, const struct sockaddr *from, socklen_t from_len);
    void serveConnection(Listener &l, ConnectionDesc *fd, Machine *m, const string &peer,
                         const string &host);
    // Counts one connection closed before its header; logs the count at
    // most once a minute per peer.
    void closedBeforeHeader(Listener &l, const string &peer, const char *why);
    // Logs the refusal and answers it with one XDR int -1.
    void refuse(ZvStream &s, const char *peer, const char *why, int code);
    // Runs an admitted transaction of m at the version both speak, the
    // peer's machine known to the serving thread meanwhile; one that throws
    // is logged and counted as failed. peer: the peer as the log names it.
    void runTransaction(ZvStream &s, Machine *m, int code, int version, int word, const char *peer);
    void openLog();
    void findMyMachine();
    static void dispatchSignal(int sig);
    static void dgramThread(void *arg);
    void wakeDgramLocked() REQUIRES(serve_mtx);
    bool dgramRunningLocked() REQUIRES(serve_mtx);
    void deleteDgramLocked() REQUIRES(serve_mtx);
    void dgramLoop(DgramListener &d);
    void serveDatagram(DgramListener &d, char *data, int size, const struct sockaddr *from,
                       socklen_t from_len);

    InetListenInfo stream_listen_info;
    UnixListenInfo unix_listen_info;
    DrainTarget *drain_target = nullptr;
    std::atomic<pid_t> watched_parent;
    // main read the files and init_params has not run since; set before the
    // signals are registered, then changed under the Configuration Lock.
    bool config_fresh = false;
    Printer *log_printer = nullptr;  // owned; the default printer while it lives
    Printer *previous_printer = nullptr;

    StdMutex listening_mtx;

    StdMutex queue_mtx;
    std::unique_ptr<MachineQueue> negotiator_queue GUARDED_BY(queue_mtx);
    std::unique_ptr<MachineQueue> local_negotiator_queue GUARDED_BY(queue_mtx);

    // State below is guarded by serve_mtx.
    StdMutex serve_mtx;
    std::condition_variable serve_cv;  // shutdown, listener and connection ends
    bool stop_requested GUARDED_BY(serve_mtx) = false;
    bool open_failed GUARDED_BY(serve_mtx) = false;
    std::list<Listener> listeners GUARDED_BY(serve_mtx);
    DgramListener *dgram GUARDED_BY(serve_mtx) = nullptr;  // owned
};
