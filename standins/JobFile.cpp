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
    if (words.size() < 2) {
        why = "a job needs a class and a program";
        return false;
    }
    if (words.size() - 2 > MAX_JOB_ARGS) {
        why = "more than " + std::to_string(MAX_JOB_ARGS) + " arguments";
        return false;
    }
    for (char c : words[0]) {
        if (!classChar(c)) {
            why = "the class \"" + words[0] + "\" is not a class name";
            return false;
        }
    }
    if (words[1].empty() || words[1][0] != '/') {
        why = "the program \"" + words[1] + "\" is not an absolute path";
        return false;
    }
    job.job_class = words[0];
    job.program = words[1];
    job.args.assign(words.begin() + 2, words.end());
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
