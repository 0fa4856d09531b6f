#include "lib/api/ProcId.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/config/Machine.h"

char OfficialHostname[256];

namespace {

// The configured name of the machine called name, or empty when the
// configuration names no such machine.
std::string configuredName(const std::string &name) {
    if (name.empty()) return {};
    if (ZvConfig *s = ZvConfig::find_stanza(name.c_str(), ZV_MachineType)) {
        std::string found = s->getMyName().c_str();
        s->rel_ref("configuredName");
        return found;
    }
    Machine *m = Machine::find_machine(name.c_str(), 0);
    if (m != nullptr && m->isCurrent()) return m->name();
    return {};
}

std::string localHost() {
    if (OfficialHostname[0] != '\0') return OfficialHostname;
    char name[256];
    if (gethostname(name, sizeof name) != 0) return {};
    name[sizeof name - 1] = '\0';
    string adjusted(name);
    adjustHostName(adjusted);
    return adjusted.c_str();
}

// A decimal number of digits alone, within an int.
bool number(const std::string &text, int &value) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

std::vector<std::string> splitDots(const char *word) {
    std::vector<std::string> parts;
    std::string part;
    for (const char *p = word; *p != '\0'; ++p) {
        if (*p == '.') {
            parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    parts.push_back(part);
    return parts;
}

std::string joined(const std::vector<std::string> &parts, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to; ++i) {
        if (i > from) text += '.';
        text += parts[i];
    }
    return text;
}

// Reads the job and optional step numbers of parts[from..]; a job number
// must be positive, a step number at least 0.
bool jobAndStep(const std::vector<std::string> &parts, size_t from, int &job, int &step) {
    size_t left = parts.size() - from;
    if (left < 1 || left > 2) return false;
    if (!number(parts[from], job) || job <= 0) return false;
    step = -1;
    if (left == 2 && !number(parts[from + 1], step)) return false;
    return true;
}

}  // namespace

int ConvertToProcId(const char *word, PROC_ID *id) {
    if (word == nullptr || *word == '\0' || id == nullptr) return -1;
    std::vector<std::string> parts = splitDots(word);
    for (const std::string &part : parts)
        if (part.empty()) return -1;
    std::string host;
    size_t rest = 0;
    // The longest leading run that names a configured machine.
    for (size_t n = parts.size() - 1; n >= 1 && host.empty(); --n) {
        std::string name = configuredName(joined(parts, 0, n));
        if (!name.empty()) {
            host = name;
            rest = n;
        }
    }
    int job = 0;
    int step = -1;
    if (host.empty()) {
        // The numeric tail: at most two numbers; what precedes it is the host.
        size_t tail = parts.size();
        int ignored = 0;
        while (tail > 0 && parts.size() - tail < 2 && number(parts[tail - 1], ignored)) --tail;
        if (tail == parts.size()) return -1;
        if (tail == 0) {
            host = localHost();
            if (host.empty()) return -1;
        } else {
            host = joined(parts, 0, tail);
        }
        rest = tail;
    }
    if (host.empty() || !jobAndStep(parts, rest, job, step)) return -1;
    id->cluster = job;
    id->proc = step;
    id->from_host = strdup(host.c_str());
    return id->from_host != nullptr ? 0 : -1;
}

void adjustHostName(string &name) {
    std::string found = configuredName(name.c_str());
    if (!found.empty()) name = found.c_str();
}

int nls_verify_string(const char *, const char *word) {
    if (word == nullptr) return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(word); *p != '\0'; ++p)
        if (*p > 127) return 1;
    return 0;
}
