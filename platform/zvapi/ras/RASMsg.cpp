// Stand-in for the library's RAS record: construction, the setters and the
// formatted form.
//
// The formatted form (the library's choice): the fields in this order,
// joined by '#', ended by a newline: the time it occurred and the time it was
// logged (seconds.microseconds), the type (ERROR, WARN, INFO, TRACE), node,
// reporter, subject, message, detail, raw data, job step, tag 1, tag 2,
// thread, function, line, event identifier; an unset text is empty. Callers
// keep '#' and newlines out of their texts.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "lib/fwork/RASModule.h"
#include "lib/thread/Clock.h"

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
