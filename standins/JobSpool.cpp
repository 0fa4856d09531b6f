#include "standins/JobSpool.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/NetStream.h"
#include "lib/job/Step.h"

namespace {

const char *const HEAD = "zv_schedd_standin spool 1\n";
constexpr size_t MAX_TEXT = 1 << 20;
constexpr size_t MAX_REPORTS = 1 << 20;
// As many as a start order's list can hold.
constexpr size_t MAX_MACHINES = ZV_MAX_ROUTE_COUNT;

void putText(std::string &out, const std::string &text) {
    out += ' ';
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

void putNumber(std::string &out, long long n) {
    out += ' ';
    out += std::to_string(n);
}

bool spooledState(long long state) {
    return state == STATE_IDLE || state == STATE_STARTING || state == STATE_RUNNING ||
           state == STATE_PREEMPTED || state == STATE_COMPLETED || state == STATE_REMOVE_PENDING ||
           state == STATE_REMOVED;
}

bool reportCode(long long code) {
    return code == JobStartingCmd || code == JobStartedCmd || code == JobCompletedCmd ||
           code == JobRejectedCmd || code == JobRemovedCmd || code == JobPreemptedCmd ||
           code == JobResumedCmd;
}

// Reads the spool's text left to right; every read checks the form and
// stops at the first fault.
class Reader {
public:
    explicit Reader(const std::string &text) : text(text) {}

    bool word(const char *w) {
        const size_t n = std::strlen(w);
        if (text.compare(at, n, w) != 0) return fail(std::string("no \"") + w + "\"");
        at += n;
        return true;
    }
    bool number(long long low, long long high, long long &out) {
        if (!word(" ")) return false;
        const size_t from = at;
        bool negative = at < text.size() && text[at] == '-';
        if (negative) at++;
        long long v = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - from < 19)
            v = v * 10 + (text[at++] - '0');
        if (at == from + (negative ? 1 : 0)) return fail("no number");
        if (negative) v = -v;
        if (v < low || v > high) return fail("a number out of bounds");
        out = v;
        return true;
    }
    bool textItem(std::string &out) {
        long long n = 0;
        if (!number(0, MAX_TEXT, n) || !word(":")) return false;
        if (text.size() - at < static_cast<size_t>(n)) return fail("a text cut off");
        out = text.substr(at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        return true;
    }
    bool endOfLine() {
        if (!word("\n")) return false;
        line++;
        return true;
    }
    bool atEnd() const { return at == text.size(); }
    bool atEndOfLine() const { return startsWith("\n"); }
    bool startsWith(const char *w) const { return text.compare(at, std::strlen(w), w) == 0; }
    std::string why() const { return "line " + std::to_string(line) + ": " + reason; }
    bool fail(const std::string &r) {
        if (reason.empty()) reason = r;
        return false;
    }

private:
    const std::string &text;
    size_t at = 0;
    size_t line = 1;
    std::string reason;
};

// A step line's number is its job's: the one before it (the next step of
// that job) or the next job's.
bool readStep(Reader &r, const SpooledStep *before, SpooledStep &step) {
    long long v = 0, state = 0, code = 0, dispatched = 0, asked = 0, args = 0;
    const int last = before != nullptr ? before->number : 0;
    if (!r.number(before != nullptr ? last : 1, last + 1, v) || !r.number(0, 255, state) ||
        !r.number(INT32_MIN, INT32_MAX, code) || !r.number(0, INT64_MAX, dispatched) ||
        !r.number(0, 1, asked) || !r.textItem(step.job.job_class) ||
        !r.textItem(step.job.program) || !r.number(0, MAX_JOB_ARGS, args))
        return false;
    if (!spooledState(state)) return r.fail("a state the stand-in holds no step in");
    if (step.job.job_class.empty() || step.job.program.empty() || step.job.program[0] != '/')
        return r.fail("a job without a class or an absolute program");
    step.job.args.resize(static_cast<size_t>(args));
    for (std::string &a : step.job.args)
        if (!r.textItem(a)) return false;
    // A step line that ends after its arguments holds no machines, and one
    // that ends after its machines neither limit nor node.
    if (!r.atEndOfLine()) {
        long long machines = 0;
        if (!r.number(0, MAX_MACHINES, machines)) return false;
        for (long long i = 0; i < machines; i++) {
            std::string name;
            if (!r.textItem(name)) return false;
            step.machines.push_back(std::move(name));
        }
    }
    if (!r.atEndOfLine()) {
        long long settings = 0;
        if (!r.number(1, MAX_JOB_SETTINGS, settings)) return false;
        for (long long i = 0; i < settings; i++) {
            std::string word, why;
            if (!r.textItem(word)) return false;
            if (!parseJobSetting(word, step.job, why)) return r.fail(why);
        }
    }
    step.number = static_cast<int>(v);
    step.step = before != nullptr && v == last ? before->step + 1 : 0;
    step.state = static_cast<int>(state);
    step.completion_code = static_cast<int>(code);
    step.dispatched = static_cast<time_t>(dispatched);
    step.run_asked = asked == 1;
    return r.endOfLine();
}

bool readReport(Reader &r, StandinReport &report) {
    long long code = 0, dispatched = 0, completion = 0;
    if (!r.number(0, 1000, code) || !r.number(0, INT64_MAX, dispatched) ||
        !r.number(INT32_MIN, INT32_MAX, completion) || !r.textItem(report.step_id))
        return false;
    if (!reportCode(code)) return r.fail("a report of no code the stand-in sends");
    report.code = static_cast<int>(code);
    report.dispatched = static_cast<time_t>(dispatched);
    report.completion_code = static_cast<int>(completion);
    return r.endOfLine();
}

}  // namespace

std::string encodeSpool(const SpoolImage &image) {
    std::string out = HEAD;
    out += "owner";
    putText(out, image.owner.host);
    putText(out, image.owner.user);
    putText(out, image.owner.group);
    out += '\n';
    for (const SpooledStep &s : image.steps) {
        out += "step";
        putNumber(out, s.number);
        putNumber(out, s.state);
        putNumber(out, s.completion_code);
        putNumber(out, static_cast<long long>(s.dispatched));
        putNumber(out, s.run_asked ? 1 : 0);
        putText(out, s.job.job_class);
        putText(out, s.job.program);
        putNumber(out, static_cast<long long>(s.job.args.size()));
        for (const std::string &a : s.job.args) putText(out, a);
        putNumber(out, static_cast<long long>(s.machines.size()));
        for (const std::string &m : s.machines) putText(out, m);
        const std::vector<std::string> settings = jobSettings(s.job);
        if (!settings.empty()) putNumber(out, static_cast<long long>(settings.size()));
        for (const std::string &w : settings) putText(out, w);
        out += '\n';
    }
    for (const StandinReport &r : image.reports) {
        out += "report";
        putNumber(out, r.code);
        putNumber(out, static_cast<long long>(r.dispatched));
        putNumber(out, r.completion_code);
        putText(out, r.step_id);
        out += '\n';
    }
    out += "end";
    putNumber(out, static_cast<long long>(image.steps.size()));
    putNumber(out, static_cast<long long>(image.reports.size()));
    out += '\n';
    return out;
}

bool decodeSpool(const std::string &text, SpoolImage &image, std::string &why) {
    Reader r(text);
    SpoolImage got;
    bool ok = r.word(HEAD) && r.word("owner") && r.textItem(got.owner.host) &&
              r.textItem(got.owner.user) && r.textItem(got.owner.group) && r.endOfLine();
    while (ok && r.startsWith("step ")) {
        if (got.steps.size() == MAX_JOBS) {
            ok = r.fail("more steps than a job file holds");
            break;
        }
        SpooledStep step;
        ok = r.word("step") && readStep(r, got.steps.empty() ? nullptr : &got.steps.back(), step);
        if (ok) got.steps.push_back(std::move(step));
    }
    while (ok && r.startsWith("report ")) {
        if (got.reports.size() == MAX_REPORTS) {
            ok = r.fail("too many reports");
            break;
        }
        StandinReport report;
        ok = r.word("report") && readReport(r, report);
        if (ok) got.reports.push_back(std::move(report));
    }
    long long steps = 0, reports = 0;
    ok = ok && r.word("end") && r.number(0, MAX_JOBS, steps) && r.number(0, MAX_REPORTS, reports) &&
         r.endOfLine();
    if (ok && (static_cast<size_t>(steps) != got.steps.size() ||
               static_cast<size_t>(reports) != got.reports.size()))
        ok = r.fail("the end line counts other steps or reports than came before it");
    if (ok && !r.atEnd()) ok = r.fail("more after the end line");
    if (!ok) {
        why = r.why();
        return false;
    }
    image = std::move(got);
    return true;
}

bool writeSpool(const std::string &path, const SpoolImage &image, std::string &why) {
    const std::string text = encodeSpool(image);
    const std::string temporary = path + ".new";
    // A file left by a stand-in that ended while writing is no spool.
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        why = temporary + ": " + std::strerror(errno);
        return false;
    }
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = temporary + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = temporary + ": " + std::strerror(n < 0 ? errno : EIO);
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        why = path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool readSpool(const std::string &path, SpoolImage &image, bool &found, std::string &why) {
    found = false;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        found = true;
        why = std::strerror(errno);
        return false;
    }
    found = true;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = "it is not a regular file";
        return false;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > MAX_SPOOL_BYTES) {
            close(fd);
            why = "it is larger than " + std::to_string(MAX_SPOOL_BYTES) + " bytes";
            return false;
        }
    }
    close(fd);
    return decodeSpool(text, image, why);
}
