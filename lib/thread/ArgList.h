// An argument vector for running a program without a shell: the program's
// path and its arguments, argument 0 first. The texts are copies owned by the
// list.
#pragma once

#include <string>
#include <vector>

class ArgList {
public:
    ArgList() : argv_cache{nullptr} {}
    // The program and argument 0.
    explicit ArgList(const char *program) : ArgList() {
        setProgram(program);
        add(program);
    }

    // The path that is run; argument 0 when none is set.
    void setProgram(const char *path) { program_path = path != nullptr ? path : ""; }
    const char *program() const {
        return !program_path.empty() ? program_path.c_str() : count() > 0 ? args[0].c_str() : "";
    }
    // Appends one argument (a null one is refused with -1).
    int add(const char *arg);
    int count() const { return static_cast<int>(args.size()); }
    const char *arg(int i) const { return args[i].c_str(); }
    // The null-terminated vector for execv; valid until the next add.
    char *const *argv() const { return argv_cache.data(); }

private:
    std::string program_path;
    std::vector<std::string> args;
    std::vector<char *> argv_cache;  // pointers into args, then null
};
