// The fatal report of an internal inconsistency: logs its text with the
// source file and line set before it and ends the process, so that the master
// restarts the daemon.
#pragma once

struct ZvExceptSite {
    const char *file = "";
    int line = 0;
    int exitFlag = 0;
};

// The site of the next report; set just before calling zvexcept.
ZvExceptSite &zvexcept_site();
void zvexcept_set(const char *file, int line, int exitFlag);

// Never returns: with the exit flag set the process aborts (leaving a core for
// the post-mortem), otherwise it exits with status 1.
[[noreturn]] void zvexcept(const char *format, ...) __attribute__((format(printf, 1, 2)));

#define ZVEXCEPT(...)                        \
    do {                                     \
        zvexcept_set(__FILE__, __LINE__, 1); \
        zvexcept(__VA_ARGS__);               \
    } while (0)
