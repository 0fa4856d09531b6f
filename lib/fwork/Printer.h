// Output sinks of the debug and message lines.
#pragma once

#include <nl_types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/String.h"

// A printer decides which categories are written, formats the header and
// hands whole lines to its sink, one line at a time across all threads.
class Printer : private DebugCategories {
public:
    Printer();
    virtual ~Printer();

    // The process's default printer; null until the process installs one.
    // Inline with isEnabled: every reference change and traced lock asks.
    static Printer *defPrinter() {
        return static_cast<Printer *>(
            dprintf_detail::default_categories.load(std::memory_order_acquire));
    }
    // Installs a printer (not owned) and returns the one it replaces. A
    // logging thread takes the default without a hold, so a printer that was
    // ever the default must outlive every thread that may have taken it.
    static Printer *setDefPrinter(Printer *p);

    uint64_t enabled() const { return enabled_flags.load(std::memory_order_relaxed); }
    void setEnabled(uint64_t flags) { enabled_flags = flags | DBG_ALWAYS; }
    // A debug setting: category names separated by blanks or commas, with or
    // without the "D_" prefix ("D_LOCKING D_STREAM", "locking"). Returns the
    // number of names it did not know.
    int setFromText(const char *text);
    int isEnabled(uint64_t flags) const {
        if (flags & DBG_ALWAYS) return 1;
        return (flags & ~DBG_FORM_BITS & enabled()) != 0;
    }

    // After this nothing more is written.
    void disablePrint() { print_disabled = true; }
    bool printDisabled() const { return print_disabled; }
    bool heartbeatOutput = false;

    // Opens the message catalogue by name (NLSPATH is searched unless the
    // name holds a slash); a missing catalogue leaves the default texts.
    void openCatalog(const char *name) EXCLUDES(catalog_mtx);
    // The catalogue text of (set, number), or the default text.
    const char *catalogText(int set, int number, const char *defaultText) EXCLUDES(catalog_mtx);

    // Writes one formatted message; the header is left out when asked.
    void print(uint64_t flags, const char *text) EXCLUDES(print_mtx);
    // Writes out what the sink holds back, between whole lines.
    void flush() EXCLUDES(print_mtx);
    // Writes what the log holds back out to its file (a failed ending).
    void dumpLogsToFile() EXCLUDES(print_mtx) { flush(); }

protected:
    // Receive one whole line, and write out what is held back.
    virtual void write(const char *text, size_t length) REQUIRES(print_mtx) = 0;
    virtual void flushSink() REQUIRES(print_mtx) {}

    // One line at a time; it guards the sink's state of each subclass.
    mutable StdMutex print_mtx;

private:
    std::atomic<bool> print_disabled{false};
    // State below is guarded by catalog_mtx.
    StdMutex catalog_mtx;
    nl_catd catalog GUARDED_BY(catalog_mtx) = reinterpret_cast<nl_catd>(-1);
};

// Writes to a log file. When the file passes the maximum size it is renamed
// to "<name>.old" and a new one is started.
class PrinterToFile : public Printer {
public:
    PrinterToFile(const char *logName, long maxSize, int bufferSize, bool truncateOnOpen);
    ~PrinterToFile() override;

    bool isOpen() const EXCLUDES(print_mtx);
    const char *logName() const { return log_name; }

protected:
    void write(const char *text, size_t length) REQUIRES(print_mtx) override;
    void flushSink() REQUIRES(print_mtx) override { flushLocked(); }

private:
    int openLog(bool truncate) REQUIRES(print_mtx);
    void rotate() REQUIRES(print_mtx);
    void flushLocked() REQUIRES(print_mtx);

    const string log_name;
    const long max_size;
    // State below is guarded by print_mtx.
    long current_size GUARDED_BY(print_mtx) = 0;
    int fd GUARDED_BY(print_mtx) = -1;
    std::vector<char> buffer GUARDED_BY(print_mtx);
    size_t buffer_used GUARDED_BY(print_mtx) = 0;
};

// Writes to standard error; the fallback of programs without a log.
class PrinterToStderr : public Printer {
protected:
    void write(const char *text, size_t length) REQUIRES(print_mtx) override;
};

// Writes to standard output (the version line of -v).
class PrinterToStdout : public Printer {
protected:
    void write(const char *text, size_t length) REQUIRES(print_mtx) override;
};

// Keeps every line in memory, for tests that read the exact log lines.
class PrinterToBuffer : public Printer {
public:
    std::vector<std::string> lines() const EXCLUDES(lines_mtx);
    std::string text() const EXCLUDES(lines_mtx);
    // Whether some line contains the text.
    bool contains(const std::string &text) const EXCLUDES(lines_mtx);
    size_t count(const std::string &text) const EXCLUDES(lines_mtx);
    void clear() EXCLUDES(lines_mtx);

protected:
    void write(const char *text, size_t length) REQUIRES(print_mtx) EXCLUDES(lines_mtx) override;

private:
    // State below is guarded by lines_mtx.
    mutable StdMutex lines_mtx;
    std::vector<std::string> captured GUARDED_BY(lines_mtx);
};
