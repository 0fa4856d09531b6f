#include "standins/JobFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool classChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// The line's words; false with the reason on an unterminated quote or a
// dangling backslash.
bool splitWords(const std::string &line, std::vector<std::string> &words, std::string &why) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) i++;
        if (i == line.size()) break;
        std::string word;
        bool quoted = false;
        for (; i < line.size() && (quoted || !blank(line[i])); i++) {
            char c = line[i];
            if (c == '\\') {
                if (++i == line.size()) {
                    why = "a backslash ends the line";
                    return false;
                }
                word += line[i];
            } else if (c == '"') {
                quoted = !quoted;
            } else {
                word += c;
            }
        }
        if (quoted) {
            why = "a quote is not closed";
            return false;
        }
        words.push_back(word);
    }
    return true;
}

}  // namespace

namespace {

// A decimal number of digits alone, within low to high.
bool boundedNumber(const std::string &text, uint64_t low, uint64_t high, uint64_t &out) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    if (v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace

bool parseJobSetting(const std::string &word, StandinJob &job, std::string &why) {
    const size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    uint64_t a = 0, b = 0;
    if (name == "wall_clock_limit") {
        if (!boundedNumber(value, 1, INT32_MAX, a)) {
            why = "\"" + word + "\" is not wall_clock_limit=SECONDS with 1 <= SECONDS <= " +
                  std::to_string(INT32_MAX);
            return false;
        }
        job.wall_clock_limit = static_cast<int64_t>(a);
        return true;
    }
    const struct {
        const char *name;
        std::string StandinJob::*text;
        bool absolute;
    } texts[] = {{"initialdir", &StandinJob::initialdir, true},
                 {"output", &StandinJob::output, false},
                 {"error", &StandinJob::error, false},
                 {"monitor", &StandinJob::monitor, true},
                 {"monitor_argument", &StandinJob::monitor_argument, false}};
    for (const auto &t : texts) {
        if (name != t.name || eq == std::string::npos) continue;
        if (value.empty() || (t.absolute && value[0] != '/')) {
            why = "\"" + word + "\" is not " + name + (t.absolute ? "=ABSOLUTE_PATH" : "=TEXT");
            return false;
        }
        job.*t.text = value;
        return true;
    }
    StandinNode changed = job.node;
    if (!changed.given()) changed = StandinNode{1, 1, 1};
    if (name == "nodes") {
        const size_t comma = value.find(',');
        const std::string low = value.substr(0, comma);
        const std::string high = comma == std::string::npos ? low : value.substr(comma + 1);
        if (!boundedNumber(low, 1, MAX_NODE_MACHINES, a) ||
            !boundedNumber(high, a, MAX_NODE_MACHINES, b)) {
            why = "\"" + word + "\" is not nodes=MIN or nodes=MIN,MAX with 1 <= MIN <= MAX <= " +
                  std::to_string(MAX_NODE_MACHINES);
            return false;
        }
        changed.min_machines = static_cast<int>(a);
        changed.max_machines = static_cast<int>(b);
    } else if (name == "tasks") {
        if (!boundedNumber(value, 1, MAX_NODE_TASKS, a)) {
            why =
                "\"" + word + "\" is not tasks=N with 1 <= N <= " + std::to_string(MAX_NODE_TASKS);
            return false;
        }
        changed.tasks = static_cast<int>(a);
    } else if (name == "resource") {
        const size_t colon = value.rfind(':');
        const std::string resource = value.substr(0, colon);
        bool named = colon != std::string::npos && !resource.empty();
        for (char c : resource) named = named && classChar(c);
        if (!named || !boundedNumber(value.substr(colon + 1), 0, UINT64_MAX, a)) {
            why = "\"" + word + "\" is not resource=NAME:AMOUNT";
            return false;
        }
        if (changed.resources.size() == MAX_TASK_RESOURCES) {
            why = "more than " + std::to_string(MAX_TASK_RESOURCES) + " resources";
            return false;
        }
        changed.resources.emplace_back(resource, a);
    } else {
        why = "\"" + word +
              "\" is no setting of a job (wall_clock_limit=, nodes=, tasks=, resource=)";
        return false;
    }
    job.node = std::move(changed);
    return true;
}

std::vector<std::string> jobSettings(const StandinJob &job) {
    std::vector<std::string> words;
    if (job.wall_clock_limit > 0)
        words.push_back("wall_clock_limit=" + std::to_string(job.wall_clock_limit));
    const std::pair<const char *, const std::string *> texts[] = {
        {"initialdir", &job.initialdir},
        {"output", &job.output},
        {"error", &job.error},
        {"monitor", &job.monitor},
        {"monitor_argument", &job.monitor_argument}};
    for (const auto &[name, text] : texts)
        if (!text->empty()) words.push_back(std::string(name) + "=" + *text);
    const StandinNode &node = job.node;
    if (!node.given()) return words;
    words.push_back("nodes=" + std::to_string(node.min_machines) + "," +
                    std::to_string(node.max_machines));
    words.push_back("tasks=" + std::to_string(node.tasks));
    for (const auto &[name, amount] : node.resources)
        words.push_back("resource=" + name + ":" + std::to_string(amount));
    return words;
}

bool parseJobLine(const std::string &line, StandinJob &job, std::string &why) {
    job = StandinJob{};
    if (line.size() > MAX_JOB_LINE) {
        why = "longer than " + std::to_string(MAX_JOB_LINE) + " bytes";
        return false;
    }
    if (line.find('\0') != std::string::npos) {
        why = "holds a zero byte";
        return false;
    }
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') return true;
    std::vector<std::string> words;
    if (!splitWords(line.back() == '\r' ? line.substr(0, line.size() - 1) : line, words, why))
        return false;
    // The step's settings come before the program, which starts with '/'.
    size_t program = 1;
    while (program < words.size() && !words[program].empty() && words[program][0] != '/' &&
           words[program].find('=') != std::string::npos) {
        if (!parseJobSetting(words[program], job, why)) return false;
        program++;
    }
    if (program >= words.size()) {
        why = "a job needs a class and a program";
        return false;
    }
    if (words.size() - program - 1 > MAX_JOB_ARGS) {
        why = "more than " + std::to_string(MAX_JOB_ARGS) + " arguments";
        return false;
    }
    for (char c : words[0]) {
        if (!classChar(c)) {
            why = "the class \"" + words[0] + "\" is not a class name";
            return false;
        }
    }
    if (words[program].empty() || words[program][0] != '/') {
        why = "the program \"" + words[program] + "\" is not an absolute path";
        return false;
    }
    job.job_class = words[0];
    job.program = words[program];
    job.args.assign(words.begin() + static_cast<long>(program) + 1, words.end());
    return true;
}

bool parseJobText(const std::string &text, std::vector<StandinJob> &jobs, std::string &why) {
    jobs.clear();
    if (text.size() > MAX_JOB_FILE_BYTES) {
        why = "the file is longer than " + std::to_string(MAX_JOB_FILE_BYTES) + " bytes";
        return false;
    }
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        number++;
        StandinJob job;
        std::string reason;
        if (!parseJobLine(text.substr(start, end - start), job, reason)) {
            why = "line " + std::to_string(number) + ": " + reason;
            jobs.clear();
            return false;
        }
        if (!job.job_class.empty()) {
            if (jobs.size() == MAX_JOBS) {
                why = "line " + std::to_string(number) + ": more than " + std::to_string(MAX_JOBS) +
                      " jobs";
                jobs.clear();
                return false;
            }
            jobs.push_back(std::move(job));
        }
        start = end + 1;
    }
    return true;
}

bool readJobFile(const std::string &path, std::vector<StandinJob> &jobs, std::string &why) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = path + " is not a regular file";
        return false;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            close(fd);
            why = "cannot read " + path;
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > MAX_JOB_FILE_BYTES) break;
    }
    close(fd);
    return parseJobText(text, jobs, why);
}

std::vector<std::string> argumentVector(const StandinJob &job) {
    std::vector<std::string> argv{job.program};
    argv.insert(argv.end(), job.args.begin(), job.args.end());
    return argv;
}
