// Stand-in for the library's RAS module: the constructor, the default
// module, the queue, the writer thread and the merge.
//
// Choices of the stand-in:
// - The environment is ready when the log file could be opened. It is opened
//   for appending whatever the open mode says, so a new module on the same
//   log (each reconfiguration makes one) never truncates what is there; it is
//   opened without following a symbolic link, mode 0640 when created, and a
//   log that is not a regular file is refused.
// - RAS logging is off until processTraceFlags turns a record kind on.
// - One writer thread per module appends the queued records when
//   max_queue_size of them wait, when the module's timer or finalize asks,
//   and at the end. After max_log_cnt records the log is renamed to
//   "<log>.old" and a new one begun; the writer then runs the merge program
//   on the old log, as "<interpreter> <merge program> <log>.old" with an
//   argument vector and a fixed environment, never through a shell; so the
//   loading thread is the writer thread.
// - The merge program runs only when it is an absolute path to an existing
//   regular, executable file that neither group nor others may write. The
//   interpreter is an absolute path, or a bare name looked up in /usr/bin and
//   /bin only, never through PATH.
#include "lib/fwork/RASModule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "platform/zvapi/thread/TimerSupport.h"

namespace {

// The default module and every module that ever was one. A replaced module
// stays here until the process ends, since a thread that fetched it may
// still be using it; the registry itself is never destroyed, for the same
// reason.
struct DefaultModules {
    std::mutex mtx;
    RASModule *current = nullptr;                  // guarded by mtx
    std::vector<std::unique_ptr<RASModule>> kept;  // guarded by mtx
};

DefaultModules &defaults() {
    static DefaultModules *d = new DefaultModules;
    return *d;
}

// A module the registry owns from now on (once).
void keep(DefaultModules &d, RASModule *m) {
    for (const std::unique_ptr<RASModule> &k : d.kept)
        if (k.get() == m) return;
    d.kept.emplace_back(m);
}

// A file that may be run: regular, executable, not writable by group or
// others.
bool runnable(const char *path) {
    struct stat st;
    if (path == nullptr || path[0] != '/' || stat(path, &st) != 0) return false;
    return S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

string find_interpreter(const char *name) {
    if (name == nullptr || name[0] == '\0') return string();
    if (name[0] == '/') return runnable(name) ? string(name) : string();
    if (strchr(name, '/') != nullptr) return string();
    for (const char *dir : {"/usr/bin/", "/bin/"}) {
        string path = string(dir) + name;
        if (runnable(path.c_str())) return path;
    }
    return string();
}

FILE *open_log(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    FILE *fp = fdopen(fd, "a");
    if (fp == nullptr) close(fd);
    return fp;
}

}  // namespace

RASModule::RASModule()
    : _fp(nullptr),
      _ras_timer(nullptr),
      _max_queue_size(1),
      _max_log_cnt(0),
      _curr_queue_cnt(0),
      _curr_log_cnt(0),
      _is_env_ready(false),
      _is_enable_init(false),
      _enable_flag_init(0),
      _is_enable(false),
      _enable_flag(0),
      _start_time(0),
      _end_time(0),
      writingThreadId(-1),
      loadingThreadId(-1),
      _ras_flag_sem(1, 0, Semaphore::SEM_DEFAULT) {}

RASModule::RASModule(const char *path, int max_queue_size, int max_log_cnt,
                     const char *loading_prog, const char *interpreter, const char *mode)
    : RASModule() {
    _log_path = path;
    _mode = mode;
    _loading_prog = loading_prog;
    _interpreter_prog = interpreter;
    _max_queue_size = max_queue_size < 1 ? 1 : max_queue_size;
    _max_log_cnt = max_log_cnt;
    _fp = open_log(path);
    if (_fp == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: the RAS log %s cannot be opened: %s\n", __PRETTY_FUNCTION__,
                 path != nullptr ? path : "", strerror(errno));
        return;
    }
    _is_env_ready = true;
    writer_running = true;
    int rc = start_library_thread(writer, this, "RASModule::writer");
    if (rc < 0 && rc != -99) {
        dprintfx(DBG_ALWAYS, "%s: cannot start the RAS writer, rc = %d\n", __PRETTY_FUNCTION__, rc);
        writer_running = false;
        _is_env_ready = false;
        return;
    }
    writingThreadId = loadingThreadId = rc;
}

RASModule::~RASModule() {
    finalize();
}

RASModule *RASModule::getDefRASModule() {
    DefaultModules &d = defaults();
    std::lock_guard<std::mutex> g(d.mtx);
    if (d.current == nullptr) {
        d.current = new RASModule;
        keep(d, d.current);
    }
    return d.current;
}

void RASModule::setDefRASModule(RASModule *m) {
    DefaultModules &d = defaults();
    RASModule *old;
    {
        std::lock_guard<std::mutex> g(d.mtx);
        old = d.current;
        d.current = m;
        if (m != nullptr) keep(d, m);
    }
    if (old != nullptr && old != m) old->finalize();
}

void RASModule::processTraceFlags(int flags) {
    ZV_LOCK_WRITE(_ras_flag_sem, "Set Trace Flags");
    _enable_flag = flags & (DISPATCHING_CYCLE | JOBLIFE_CYCLE);
    _is_enable = _enable_flag != 0;
    _enable_flag_init = _enable_flag;
    _is_enable_init = _is_enable;
    ZV_LOCK_RELEASE(_ras_flag_sem, "Set Trace Flags");
}

void RASModule::queueMsg(string *text) {
    _ras_msg_queue_mtx.lock();
    if (exiting || !_is_env_ready) {
        _ras_msg_queue_mtx.unlock();
        delete text;
        return;
    }
    _msg_queue.insert_last(text);
    if (++_curr_queue_cnt >= _max_queue_size) _ras_msg_queue_cnd.broadcast();
    _ras_msg_queue_mtx.unlock();
}

void RASModule::requestWrite() {
    _ras_msg_queue_mtx.lock();
    write_requested = true;
    _ras_msg_queue_cnd.broadcast();
    _ras_msg_queue_mtx.unlock();
}

void RASModule::finalize() {
    _ras_msg_queue_mtx.lock();
    exiting = true;
    _ras_msg_queue_cnd.broadcast();
    _ras_msg_queue_mtx.unlock();
    _ras_exit_mtx.lock();
    while (writer_running) _ras_exit_cnd.wait(_ras_exit_mtx);
    _ras_exit_mtx.unlock();
    _ras_file_mtx.lock();
    if (_fp != nullptr) fclose(_fp);
    _fp = nullptr;
    _ras_file_mtx.unlock();
}

void RASModule::writer(void *arg) {
    RASModule *m = static_cast<RASModule *>(arg);
    for (;;) {
        UiList<string> records;
        m->_ras_msg_queue_mtx.lock();
        while (!m->exiting && !m->write_requested && m->_curr_queue_cnt < m->_max_queue_size)
            m->_ras_msg_queue_cnd.wait(m->_ras_msg_queue_mtx);
        records.transfer(m->_msg_queue);
        m->_curr_queue_cnt = 0;
        m->write_requested = false;
        bool last = m->exiting;
        m->_ras_msg_queue_mtx.unlock();
        m->writeRecords(records);
        if (last) break;
    }
    m->_ras_exit_mtx.lock();
    m->writer_running = false;
    m->_ras_exit_cnd.broadcast();
    m->_ras_exit_mtx.unlock();
}

void RASModule::writeRecords(UiList<string> &records) {
    for (string *r = records.delete_first(); r != nullptr; r = records.delete_first()) {
        _ras_file_mtx.lock();
        if (_fp != nullptr) {
            fputs(r->c_str(), _fp);
            fflush(_fp);
        }
        bool full = _max_log_cnt > 0 && ++_curr_log_cnt >= _max_log_cnt;
        if (full) rollOver();
        _ras_file_mtx.unlock();
        delete r;
        if (full) runMerge((_log_path + ".old").c_str());
    }
}

// With _ras_file_mtx held.
void RASModule::rollOver() {
    if (_fp != nullptr) fclose(_fp);
    string old = _log_path + ".old";
    if (rename(_log_path.c_str(), old.c_str()) != 0)
        dprintfx(DBG_ALWAYS, "%s: cannot rename %s: %s\n", __PRETTY_FUNCTION__, _log_path.c_str(),
                 strerror(errno));
    _fp = open_log(_log_path.c_str());
    if (_fp == nullptr)
        dprintfx(DBG_ALWAYS, "%s: the RAS log %s cannot be opened again: %s\n", __PRETTY_FUNCTION__,
                 _log_path.c_str(), strerror(errno));
    _curr_log_cnt = 0;
}

void RASModule::runMerge(const char *log) {
    _ras_loading_mtx.lock();
    string interpreter = find_interpreter(_interpreter_prog.c_str());
    if (!runnable(_loading_prog.c_str()) || interpreter.empty()) {
        dprintfx(DBG_ALWAYS, "%s: the RAS merge program %s (run by %s) is not run.\n",
                 __PRETTY_FUNCTION__, _loading_prog.c_str(), _interpreter_prog.c_str());
        _ras_loading_mtx.unlock();
        return;
    }
    const char *argv[] = {interpreter.c_str(), _loading_prog.c_str(), log, nullptr};
    const char *envp[] = {"PATH=/usr/bin:/bin", nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        execve(argv[0], const_cast<char *const *>(argv), const_cast<char *const *>(envp));
        _exit(127);
    }
    int st = 0;
    if (pid < 0) {
        dprintfx(DBG_ALWAYS, "%s: fork failed: %s\n", __PRETTY_FUNCTION__, strerror(errno));
    } else {
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
            dprintfx(DBG_ALWAYS, "%s: the RAS merge program %s ended with status %d.\n",
                     __PRETTY_FUNCTION__, _loading_prog.c_str(), st);
    }
    _ras_loading_mtx.unlock();
}

void RASModuleTimer::IntervalAction() {
    RASModule::getDefRASModule()->requestWrite();
}

char RASMsg::_field_sep_char = '#';

namespace {

const char *type_name(RASMessageType_t t) {
    switch (t) {
        case RAS_ERROR:
            return "ERROR";
        case RAS_WARN:
            return "WARN";
        case RAS_INFO:
            return "INFO";
        case RAS_TRACE:
            return "TRACE";
    }
    return "UNKNOWN";
}

}  // namespace

RASMsg::RASMsg(RASMessageType_t type) : _msg{} {
    _msg.msgtype = type;
    _msg.time_occurred = Clock::current()->tod();
    _msg.tid = static_cast<int32_t>(syscall(SYS_gettid));
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) == 0) _msg.node = copyText(host);
}

RASMsg::~RASMsg() {
    for (char *t :
         {_msg.subject, _msg.reporter, _msg.node, _msg.message, _msg.detail, _msg.raw_data,
          _msg.jobStepID, _msg.tag1, _msg.tag2, _msg.functionName, _msg.eventID})
        delete[] t;
}

char *RASMsg::copyText(const char *text) {
    if (text == nullptr) return nullptr;
    size_t n = strlen(text);
    char *copy = new char[n + 1];
    memcpy(copy, text, n + 1);
    return copy;
}

string &RASMsg::formatString(string &out, const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n < 0) {
        out = "";
        return out;
    }
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    vsnprintf(buf.data(), buf.size(), format, ap);
    out = buf.data();
    return out;
}

void RASMsg::replace(char *&field, const char *format, va_list ap, bool append) {
    string text;
    formatString(text, format, ap);
    if (append && field != nullptr) text = string(field) + text;
    delete[] field;
    field = copyText(text.c_str());
}

#define RAS_SETTER(name, field, append)          \
    void RASMsg::name(const char *format, ...) { \
        va_list ap;                              \
        va_start(ap, format);                    \
        replace(_msg.field, format, ap, append); \
        va_end(ap);                              \
    }
RAS_SETTER(setSubject, subject, false)
RAS_SETTER(appendSubject, subject, true)
RAS_SETTER(setMessage, message, false)
RAS_SETTER(setDetail, detail, false)
RAS_SETTER(appendDetail, detail, true)
RAS_SETTER(appendRawData, raw_data, true)

void RASMsg::setJobStepID(const char *id) {
    delete[] _msg.jobStepID;
    _msg.jobStepID = copyText(id);
}

void RASMsg::setNode(const char *node) {
    delete[] _msg.node;
    _msg.node = copyText(node);
}

void RASMsg::setFuncInfo(const char *function, int line) {
    delete[] _msg.functionName;
    _msg.functionName = copyText(function);
    _msg.lineNumber = line;
}

const string &RASMsg::toString() {
    _msg.time_logged = Clock::current()->tod();
    char sep[2] = {_field_sep_char, '\0'};
    char num[64];
    string out;
    auto field = [&](const char *text) {
        if (text != nullptr) out += text;
        out += sep;
    };
    auto time_field = [&](const timeval &t) {
        snprintf(num, sizeof num, "%ld.%06ld", static_cast<long>(t.tv_sec),
                 static_cast<long>(t.tv_usec));
        field(num);
    };
    time_field(_msg.time_occurred);
    time_field(_msg.time_logged);
    field(type_name(_msg.msgtype));
    for (const char *t : {_msg.node, _msg.reporter, _msg.subject, _msg.message, _msg.detail,
                          _msg.raw_data, _msg.jobStepID, _msg.tag1, _msg.tag2})
        field(t);
    snprintf(num, sizeof num, "%d", static_cast<int>(_msg.tid));
    field(num);
    field(_msg.functionName);
    snprintf(num, sizeof num, "%d", _msg.lineNumber);
    field(num);
    if (_msg.eventID != nullptr) out += _msg.eventID;
    out += "\n";
    str_fmt_ras_msg = out;
    return str_fmt_ras_msg;
}
