// The job command file reader: lines into steps, and the public calls that
// read a file or a text in the submitter's process.
#include "lib/job/JobCommandFile.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "lib/fwork/ZvError.h"
#include "lib/job/Job.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/util/TrimBlanks.h"
#include "platform/zvapi/job/JobCommandFileKeywords.h"

namespace {

// Plain ranges instead of isalnum keep the set of keyword characters independent of the locale.
bool keywordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string errorText(int error) {
    char buf[256];
    // This form of strerror_r returns the text, which need not lie in buf, so the returned pointer
    // is the one to use.
    return strerror_r(error, buf, sizeof buf);
}

// The step the settings make, numbered number; its one node has one task.
Step *makeStep(const JcfSettings &s, int number, const JcfSource &source) {
    Step *step = Step::createNew();
    step->number(number);
    // A step without a name is called by its number, which starts at 0 for the first step of the
    // job.
    step->stepName(s.step_name.empty() ? std::to_string(number).c_str() : s.step_name.c_str());
    step->dependency(s.dependency.c_str());
    step->mode(s.mode);
    step->nodeUsage(s.node_usage);
    step->prio(s.user_priority);
    // Hold is 1 for user, 2 for system and 3 for both, so 3 passes both tests.
    if (s.hold == 1 || s.hold == 3) step->setUserHold(1);
    if (s.hold == 2 || s.hold == 3) step->setSystemHold();

    StepVars &v = step->stepVars();
    v.account(s.account.c_str());
    v.jobClass(s.job_class.c_str());
    v.comment(s.comment.c_str());
    v.group(s.group.c_str());
    v.initialDir((s.initialdir.empty() ? source.cwd : s.initialdir).c_str());
    v.inputFile(s.input.c_str());
    v.outputFile(s.output.c_str());
    v.errorFile(s.error.c_str());
    v.shell(s.shell.c_str());
    v.notifyUser(s.notify_user.c_str());
    v.ckptDir(s.ckpt_dir.c_str());
    v.ckptFile(s.ckpt_file.c_str());
    if (!s.ckpt_execute_dir.empty()) v.ckptExecuteDir(s.ckpt_execute_dir.c_str(), 2);
    v.clusterOption(s.cluster_option.c_str());
    if (!s.cluster_option.empty()) v.scaleAcross(1);
    v.hold(s.hold);
    v.notification(s.notification);
    v.checkpoint(s.checkpoint);
    v.userPriority(s.user_priority);
    v.blocking(s.blocking);
    v.imageSize(s.image_size_kb);
    v.flag(STEPVARS_FLAG_RESTART, s.restart);
    v.flag(STEPVARS_FLAG_RESTART_ON_SAME_NODES, s.restart_on_same_nodes);
    v.flag(STEPVARS_FLAG_COSCHEDULE, s.coschedule);
    v.flag(STEPVARS_FLAG_MPICHJOB, s.mode == Step::MPICH);
    for (int i = 0; i < StepVars::LIMIT_COUNT; i++) {
        const JcfLimit &l = s.limits[i];
        // Both at -1 means that the limit was not given, and the step's own default stays. If only
        // one is given, the other is passed on as -1.
        if (l.hard == -1 && l.soft == -1) continue;
        v.limit(i)->hard(l.hard);
        v.limit(i)->soft(l.soft);
    }

    auto *node = new Node;
    node->instances(s.node_min, s.node_max);
    node->requirements(string(s.requirements.c_str()));
    node->preferences(string(s.preferences.c_str()));
    auto *task =
        new Task(s.mode == Step::SERIAL ? Task::UNSPECIFIED : Task::PARALLEL, s.tasks_per_node);
    TaskVars &tv = task->taskVars();
    // Without an executable keyword the command file itself is the program. For a job read from a
    // string that name is empty too, and the size is then not looked up.
    const std::string &program = s.executable.empty() ? source.program : s.executable;
    tv.executable(program.c_str());
    tv.arguments(s.arguments.c_str(), s.argument_words);
    // A program that is missing or not a regular file is no error here; its size is just not set.
    struct stat st;
    if (!program.empty() && stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        tv.execSize(st.st_size);
    for (const auto &[name, amount] : s.resources)
        task->addResourceReq(new ZvResourceReq(name.c_str(), amount));
    node->addTask(task);
    step->addNode(node);
    return step;
}

// Reads one text in one pass: readLine sorts each line into script or directive, keywords gather
// in settings, and queue turns the settings into a step. It serves for one call of read, since
// settings, names and script are not reset. Until read succeeds, the Reader owns the job's
// reference.
class Reader {
public:
    explicit Reader(const JcfSource &source) : source(source) {}
    ~Reader() {
        // Still set only when read failed, so a half-built job is released on every error return.
        if (job != nullptr) job->rel_ref("parseJobCommandText");
    }

    // Returns the job with one reference, which the caller must release, or null with the reason
    // in why.
    Job *read(const std::string &text, std::string &why) {
        if (text.size() > JCF_MAX_BYTES) {
            why = source.name + ": longer than " + std::to_string(JCF_MAX_BYTES) + " bytes";
            return nullptr;
        }
        job = Job::createNew();
        job->get_ref("parseJobCommandText");
        int line = 0;
        int first_unqueued = 0;
        bool given = false;
        // A final newline makes no extra empty line, because start then equals the size and ends
        // the loop.
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            const bool ended = end != std::string::npos;
            if (!ended) end = text.size();
            line++;
            std::string reason;
            bool directive = false;
            if (!readLine(text.substr(start, end - start), directive, reason)) {
                why = source.name + ":" + std::to_string(line) + ": " + reason;
                return nullptr;
            }
            if (directive && step_open && !given) {
                first_unqueued = line;
                given = true;
            }
            if (!step_open) given = false;
            start = end + 1;
        }
        // Comes before the test of step_open, so a text with keywords but no "queue" at all gets
        // this message and not the one about a single step.
        if (job->stepCount() == 0) {
            why = source.name + ": no \"#@ queue\" ends a step";
            return nullptr;
        }
        if (step_open) {
            why = source.name + ":" + std::to_string(first_unqueued) +
                  ": no \"#@ queue\" follows this step's keywords";
            return nullptr;
        }
        // Taken after the last line, so a job name given in a later step counts for the whole job.
        job->jobName(settings.job_name.c_str());
        job->script(std::move(script));
        Job *made = job;
        // Passes the reference to the caller; otherwise the destructor would release the job being
        // returned.
        job = nullptr;
        return made;
    }

private:
    bool readLine(std::string line, bool &directive, std::string &why) {
        // Accepts lines ending in CR LF; the script then holds them with LF alone.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > JCF_MAX_LINE) {
            why = "longer than " + std::to_string(JCF_MAX_LINE) + " bytes";
            return false;
        }
        // The values are passed on as C strings, which a zero byte would cut short unnoticed.
        if (line.find('\0') != std::string::npos) {
            why = "holds a zero byte";
            return false;
        }
        size_t at = 0;
        while (at < line.size() && isBlank(line[at])) at++;
        // The two characters must stand together, so "# @" makes a script line. Directives are not
        // copied to the script, and a last line without a newline gains one.
        if (line.compare(at, 2, "#@") != 0) {
            script += line;
            script += '\n';
            return true;
        }
        directive = true;
        const std::string rest = trimBlanks(line.substr(at + 2));
        // From "#@ class = big" the name is "class", after is "= big" and the value becomes "big".
        size_t k = 0;
        while (k < rest.size() && keywordChar(rest[k])) k++;
        const std::string name = rest.substr(0, k);
        const std::string after = trimBlanks(rest.substr(k));
        if (name.empty()) {
            why = "a directive without a keyword";
            return false;
        }
        // Handled ahead of the keyword table because it stands alone, without "= value".
        if (strcasecmp(name.c_str(), "queue") == 0) {
            if (!after.empty()) {
                why = "\"queue\" takes no value";
                return false;
            }
            return queue(why);
        }
        const JcfKeyword *keyword = findJcfKeyword(name);
        if (keyword == nullptr) {
            why = "unknown keyword \"" + name + "\"";
            return false;
        }
        if (after.empty() || after[0] != '=') {
            why = "keyword \"" + name + "\" needs \"= value\"";
            return false;
        }
        const std::string value = trimBlanks(after.substr(1));
        if (value.empty()) {
            why = "keyword \"" + name + "\" has no value";
            return false;
        }
        // Enters the name from the table, not the one typed, so different spellings of one keyword
        // count as the same. The set is emptied at "queue", and a later step may give the keyword
        // again.
        if (!given_here.insert(keyword->name).second) {
            why = "keyword \"" + name + "\" is given twice in one step";
            return false;
        }
        step_open = true;
        std::string reason;
        if (!keyword->set(settings, value, source.cwd, reason)) {
            why = "keyword \"" + name + "\": " + reason;
            return false;
        }
        return true;
    }

    // Settings carry over to the next step, except for the step name and the dependency, which
    // belong to one step. A class given for the first step therefore holds for the second, and a
    // second "queue" right after the first makes another step with the same settings.
    bool queue(std::string &why) {
        if (job->stepCount() == JCF_MAX_STEPS) {
            why = "more than " + std::to_string(JCF_MAX_STEPS) + " steps";
            return false;
        }
        // Only names that were given are compared; the numbers that stand in for absent names are
        // not entered.
        if (!settings.step_name.empty() && !step_names.insert(settings.step_name).second) {
            why = "step name \"" + settings.step_name + "\" is used by an earlier step";
            return false;
        }
        // The count before adding is the new step's number, so the numbers run from 0 without
        // gaps.
        job->addStep(makeStep(settings, job->stepCount(), source));
        settings.step_name.clear();
        settings.dependency.clear();
        given_here.clear();
        step_open = false;
        return true;
    }

    // Only a reference, so the source must outlive the Reader.
    const JcfSource &source;
    Job *job = nullptr;
    JcfSettings settings;
    // The keywords of the step being read, by their table name.
    std::set<std::string> given_here;
    std::set<std::string> step_names;
    bool step_open = false;
    std::string script;
};

// Empty when the directory cannot be read or its path does not fit the buffer; zv_parse_file turns
// that into an error for a relative file name.
std::string workingDirectory() {
    char buf[4096];
    return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// The calling process as the job's submitter.
void stampSubmitter(Job &job) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    char buf[16384];
    struct passwd pw, *pwp = nullptr;
    getpwuid_r(uid, &pw, buf, sizeof buf, &pwp);
    // pw_name points into buf, which the group lookup below fills again, so the user must be
    // passed on first. An identifier without an entry gives an empty name beside its number.
    job.credential().user(pwp != nullptr ? pwp->pw_name : "", uid);
    struct group gr, *grp = nullptr;
    getgrgid_r(gid, &gr, buf, sizeof buf, &grp);
    job.credential().group(grp != nullptr ? grp->gr_name : "", gid);
    char host[256] = "";
    // The last byte is left out of the call and stays zero, so a cut host name is still
    // terminated.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    job.submitHost(host);
}

// The common end of both public calls. On failure *job becomes null, the reason goes to a new
// ZvError if the caller gave a place for it, and the result is -1. On success the caller receives
// the job's reference.
int finish(Job *made, const std::string &why, Job **job, ZvError **err) {
    if (job != nullptr) *job = made;
    if (made == nullptr) {
        if (err != nullptr) *err = new ZvError(string(why.c_str()));
        return -1;
    }
    stampSubmitter(*made);
    // A caller who passes no job pointer only learns whether the text is valid; nobody else could
    // release the job then.
    if (job == nullptr) made->rel_ref("zv_parse");
    return 0;
}

// The file's text, at most one byte beyond the bound so that a longer file
// is refused as one; false with the reason.
bool readText(const char *file, std::string &text, std::string &why) {
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; the test for a
    // regular file then refuses the pipe.
    const int fd = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::string(file) + ": cannot open: " + errorText(errno);
        return false;
    }
    struct stat st;
    // Asks about the open descriptor and not the path, so the file tested is the file read, even
    // if the name is changed in between.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = std::string(file) + ": not a regular file";
        return false;
    }
    char buf[65536];
    while (text.size() <= JCF_MAX_BYTES) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // An interrupted read has delivered nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The message is made before close, which may change errno.
            why = std::string(file) + ": cannot read: " + errorText(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

}  // namespace

Job *parseJobCommandText(const std::string &text, const JcfSource &source, std::string &why) {
    Reader reader(source);
    return reader.read(text, why);
}

int zv_parse_file(JobManagement *, const char *file, Job **job, int, int, ZvError **err) {
    std::string why;
    if (file == nullptr || *file == '\0') return finish(nullptr, "no job command file", job, err);
    std::string text;
    if (!readText(file, text, why)) return finish(nullptr, why, job, err);
    JcfSource source{file, file, workingDirectory()};
    // The step's program must not depend on a later working directory: "a/job.cmd" read in "/work"
    // becomes "/work/a/job.cmd". An absolute name needs no directory, so an unreadable one is an
    // error only here.
    if (file[0] != '/') {
        if (source.cwd.empty())
            return finish(nullptr, std::string(file) + ": the working directory cannot be read",
                          job, err);
        source.program = source.cwd + "/" + file;
    }
    Job *made = parseJobCommandText(text, source, why);
    return finish(made, why, job, err);
}

int zv_parse_string(JobManagement *, const char *text, Job **job, int, int, ZvError **err) {
    std::string why;
    if (text == nullptr) return finish(nullptr, "no job command text", job, err);
    // There is no file to fall back on, so the program is empty and a step without an executable
    // keeps an empty one.
    const JcfSource source{"job command text", "", workingDirectory()};
    Job *made = parseJobCommandText(text, source, why);
    return finish(made, why, job, err);
}
