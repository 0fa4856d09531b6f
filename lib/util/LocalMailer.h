// Bodies: platform/zvapi/util/LocalMailer.cpp (the library's part).
// One mail to local users, composed line by line and handed to the program
// that MAIL_PROGRAM names (docs/configuration.md, "Mail"). The program runs
// from an argument vector, never a shell, with a fixed PATH, and is given a
// bounded time; a mail that cannot be delivered costs a log line naming its
// subject, never the caller.
#pragma once

#include <string>

#include "lib/util/String.h"

class LocalMailer {
public:
    static constexpr int DEFAULT_TIME_LIMIT_MS = 10000;

    // time_limit_ms bounds the whole hand-over, writing and waiting; a
    // program still running then is killed.
    explicit LocalMailer(int time_limit_ms = DEFAULT_TIME_LIMIT_MS)
        : time_limit_ms(time_limit_ms) {}

    // to and cc are blank-separated user names (cc may be empty); the
    // subject's final newline is dropped. Starts a new mail.
    void initialize(const string &to, const string &cc, const string &subject);
    // Appends the formatted text to the body as it is.
    void append_line(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Hands the mail to the program and waits for it: 0 when it took the
    // mail and ended with status 0, else -1 (logged). Reads MAIL_PROGRAM of
    // the configuration in force (the default without one): expects the
    // Configuration Lock held for read where a re-read can run.
    int send();

private:
    // The message the program reads: the headers, a blank line, the body.
    std::string message() const;

    const int time_limit_ms;
    std::string to_list, cc_list, subject_line, body;
};
