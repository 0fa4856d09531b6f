// zvsubmit's command line, scanned by hand: each option is known by its
// first two characters, -X ends the scan, and a word not beginning with
// "-" names the job command file.
#pragma once

#include <string>
#include <vector>

struct SubmitArguments {
    bool quiet = false;           // -q
    bool wait = false;            // -s
    bool print = false;           // -P
    bool from_stdin = false;      // -
    bool cluster_option = false;  // -X
    std::string command_file;
    std::string monitor_program;  // -p, made absolute
    std::vector<std::string> clusters;
};

// The usage line and the extended help, on the default printer.
int submitUsage();
void submitHelp();

// Steps 1 to 4 and the file check of step 5 of the start: -1 when the
// submission goes on, else the exit status after the message and usage.
// The first pass over -v, -H and -? is the caller's.
int scanSubmitArguments(int argc, char **argv, SubmitArguments &out);
