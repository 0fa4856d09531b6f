// The RAS log: events an operator should see, written beside the debug log.
// A RASMsg is one event record; the process's default RASModule decides
// whether RAS logging is on and which kinds of records are wanted, and
// queues the formatted records for the library's writer thread, which
// appends them to the RAS log file and hands full logs to the merge program.
//
// The system's own parts here: the enable tests, the module's times and
// timer, printMsg and RASMsg::setReporter. The rest is the library's
// (platform/zvapi/fwork/RASModule.cpp).
#pragma once

#include <sys/time.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "lib/thread/Condition.h"
#include "lib/thread/IntervalTimer.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Mutex.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"

enum RASMessageType_t {
    RAS_ERROR = 0,
    RAS_WARN = 1,
    RAS_INFO = 2,
    RAS_TRACE = 3,
};

enum RASModuleFlag_t {
    DISPATCHING_CYCLE = 1,  // the scheduling cycle's records
    JOBLIFE_CYCLE = 2,      // the step state changes
};

// One event record. Texts are heap copies owned by the record (null while
// unset).
class RASMsg {
public:
    struct Record {
        char *subject;
        char *reporter;
        timeval time_occurred;
        timeval time_logged;
        char *node;
        RASMessageType_t msgtype;
        char *message;
        char *detail;
        char *raw_data;
        char *jobStepID;
        char *tag1;
        char *tag2;
        int32_t tid;
        char *functionName;
        int lineNumber;
        char *eventID;
    };

    // The time it occurred is now; the node is this host; the thread is the
    // calling one.
    explicit RASMsg(RASMessageType_t type = RAS_INFO);
    virtual ~RASMsg();
    RASMsg(const RASMsg &) = delete;
    RASMsg &operator=(const RASMsg &) = delete;

    // Replaces the reporter text with the formatted arguments.
    void setReporter(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        delete[] _msg.reporter;
        _msg.reporter = nullptr;
        string text;
        va_list ap;
        va_start(ap, format);
        formatString(text, format, ap);
        va_end(ap);
        _msg.reporter = copyText(text.c_str());
    }

    // The library's setters: printf forms replace (set) or extend (append)
    // their text.
    void setSubject(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void appendSubject(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void setMessage(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void setDetail(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void appendDetail(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void appendRawData(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void setJobStepID(const char *id);
    void setNode(const char *node);
    void setFuncInfo(const char *function, int line);

    // The formatted record: its fields joined by _field_sep_char, ended by a
    // newline. The time it was logged becomes now.
    const string &toString();
    // Formats the arguments into out.
    static string &formatString(string &out, const char *format, va_list ap);
    // A heap copy of text (null for null).
    static char *copyText(const char *text);

    static char _field_sep_char;

    Record _msg;
    String str_fmt_ras_msg;

private:
    static void replace(char *&field, const char *format, va_list ap, bool append);
};

class RASModule;

// The module's interval timer: each pass has the writer write what is
// queued.
class RASModuleTimer : public IntervalTimer {
public:
    ~RASModuleTimer() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override;
};

class RASModule {
public:
    // The library's constructor. path: the RAS log file; max_queue_size: the
    // writer writes when this many records wait (or when the timer or
    // finalize asks); max_log_cnt: records in the log before it is handed to
    // the merge program; loading_prog and interpreter: the merge program and
    // what runs it; mode: the open mode. RAS logging stays off until
    // processTraceFlags turns record kinds on.
    RASModule(const char *path, int max_queue_size, int max_log_cnt, const char *loading_prog,
              const char *interpreter, const char *mode);
    virtual ~RASModule();
    RASModule(const RASModule &) = delete;
    RASModule &operator=(const RASModule &) = delete;

    // The process's module: the one set last, or one whose environment is
    // never ready (everything off) before any is set.
    static RASModule *getDefRASModule();
    // Makes m (from new) the default and takes it over: the caller never
    // deletes it. A module it replaces is finalised and kept until the
    // process ends.
    static void setDefRASModule(RASModule *m);

    // The record kinds that are on (RASModuleFlag_t bits); none turns RAS
    // logging off.
    void processTraceFlags(int flags);
    // Writes what is queued, stops the writer and closes the log. Idempotent.
    void finalize();
    // Has the writer write what is queued now.
    void requestWrite();

    // Enable tests, each under _ras_flag_sem for read.
    bool getEnable() {
        ZV_LOCK_READ(_ras_flag_sem, "Get Enable");
        bool on = _is_env_ready && _is_enable;
        ZV_LOCK_RELEASE(_ras_flag_sem, "Get Enable");
        return on;
    }
    bool isEnabledDP() {
        ZV_LOCK_READ(_ras_flag_sem, "Check DP");
        bool on = _is_env_ready && _is_enable && (_enable_flag & DISPATCHING_CYCLE) != 0;
        ZV_LOCK_RELEASE(_ras_flag_sem, "Check DP");
        return on;
    }
    bool isEnabledJL() {
        ZV_LOCK_READ(_ras_flag_sem, "Check JL");
        bool on = _is_env_ready && _is_enable && (_enable_flag & JOBLIFE_CYCLE) != 0;
        ZV_LOCK_RELEASE(_ras_flag_sem, "Check JL");
        return on;
    }

    void setStartTime(time_t t) {
        ZV_LOCK_WRITE(_ras_flag_sem, "Set Start Time");
        _start_time = t;
        ZV_LOCK_RELEASE(_ras_flag_sem, "Set Start Time");
    }
    void setEndTime(time_t t) {
        ZV_LOCK_WRITE(_ras_flag_sem, "Set End Time");
        _end_time = t;
        ZV_LOCK_RELEASE(_ras_flag_sem, "Set End Time");
    }
    void setRASTimer(RASModuleTimer *t) { _ras_timer = t; }

    // Queues the formatted record when RAS logging is on: returns its length,
    // or -1 (nothing queued) when it is off. The caller keeps msg.
    int printMsg(RASMsg *msg, const char *function, int line) {
        if (function != nullptr || line != 0) msg->setFuncInfo(function, line);
        const string &text = msg->toString();
        if (!getEnable()) return -1;
        queueMsg(new string(text));
        return text.length();
    }
    // Queues a formatted record; the queue owns it from then on.
    void queueMsg(string *text);

    String _log_path;
    FILE *_fp;
    String _mode;
    String _loading_prog;
    String _interpreter_prog;
    RASModuleTimer *_ras_timer;
    int _max_queue_size, _max_log_cnt, _curr_queue_cnt, _curr_log_cnt;
    bool _is_env_ready;
    bool _is_enable_init;
    int _enable_flag_init;
    bool _is_enable;
    int _enable_flag;
    time_t _start_time, _end_time;
    UiList<string> _msg_queue;
    int writingThreadId, loadingThreadId;
    Mutex _ras_file_mtx, _ras_msg_queue_mtx;
    Condition _ras_msg_queue_cnd;
    Mutex _ras_loading_mtx, _ras_exit_mtx;
    Condition _ras_exit_cnd;
    Semaphore _ras_flag_sem;

private:
    RASModule();  // the module of a process that set none
    static void writer(void *module);
    void writeRecords(UiList<string> &records);
    void rollOver();
    void runMerge(const char *log);

    // Guarded by _ras_msg_queue_mtx.
    bool write_requested = false;
    bool exiting = false;
    // Guarded by _ras_exit_mtx.
    bool writer_running = false;
};
