// Runs a program of the build as a test's child: its words, environment
// and standard input given, its standard output, standard error and exit
// status kept.
#pragma once

#include <string>
#include <vector>

struct ProgramOutcome {
    std::string out;
    std::string err;
    int status = -1;  // the exit status; -1 when it did not exit
};

// argv[0] is the program's base name; env entries are NAME=value.
ProgramOutcome runProgram(const char *path, const std::vector<std::string> &words,
                          const std::vector<std::string> &env, const std::string &input = "");
