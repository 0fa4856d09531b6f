// What a task runs: its program and the program's arguments as the job
// command file gave them. The arguments are split into words when the file
// is read, and run as an argument vector, never through a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/util/String.h"

class TaskVars {
public:
    // The program's absolute path.
    const string &executable() const { return _executable; }
    void executable(const char *path) { _executable = path; }
    // The arguments as written, and the words they split into.
    const string &execArgs() const { return _execArgs; }
    const std::vector<std::string> &argumentWords() const { return _words; }
    void arguments(const char *text, std::vector<std::string> words) {
        _execArgs = text;
        _words = std::move(words);
    }
    // The last part of the program's path, and the directory before it.
    string execBase() const { return part(true); }
    string execPath() const { return part(false); }
    // The program a task of a parallel step starts in place of executable,
    // with its arguments; empty for none.
    const string &taskExec() const { return _taskExec; }
    const string &taskExecArgs() const { return _taskExecArgs; }
    void taskExec(const char *path, const char *args) {
        _taskExec = path;
        _taskExecArgs = args;
    }
    string taskExecBase() const { return part(true, _taskExec); }
    string taskExecPath() const { return part(false, _taskExec); }
    // The program file's size in bytes when it was read; 0 when unknown.
    int64_t execSize() const { return _execSize; }
    void execSize(int64_t bytes) { _execSize = bytes; }

private:
    string part(bool base) const { return part(base, _executable); }
    static string part(bool base, const string &path) {
        const std::string p(path.c_str());
        const size_t slash = p.rfind('/');
        if (slash == std::string::npos) return base ? path : string();
        return string((base ? p.substr(slash + 1) : p.substr(0, slash)).c_str());
    }

    string _executable;
    string _execArgs;
    std::vector<std::string> _words;
    string _taskExec;
    string _taskExecArgs;
    int64_t _execSize = 0;
};
