// The last lines of a log for the master's mails, read in place: the file is
// opened read-only without following a link and only its end is read, so a
// large log costs no more than its tail and nothing is written beside it.
#pragma once

#include <string>

class LogTail {
public:
    // The most the tail holds; a longer one keeps its last whole lines.
    static constexpr long MAX_BYTES = 1 << 20;

    // Puts the last count lines of path (a last line without a newline
    // counts) in out: 0, or -1 when path is not a regular file that can be
    // opened so.
    static int read(const char *path, int count, std::string &out);
};
