// Output sinks of the debug and message lines.
#pragma once

#include <nl_types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/util/String.h"

// A printer decides which categories are written, formats the header and
// hands whole lines to its sink, one line at a time across all threads.
class Printer {
public:
    Printer();
    virtual ~Printer();

    // The process's default printer; null until the process installs one.
    static Printer *defPrinter();
    // Installs a printer (not owned) and returns the one it replaces.
    static Printer *setDefPrinter(Printer *p);

    uint64_t enabled() const { return enabled_flags.load(std::memory_order_relaxed); }
    void setEnabled(uint64_t flags) { enabled_flags = flags | DBG_ALWAYS; }
    // A debug setting: category names separated by blanks or commas, with or
    // without the "D_" prefix ("D_LOCKING D_STREAM", "locking"). Returns the
    // number of names it did not know.
    int setFromText(const char *text);
    int isEnabled(uint64_t flags) const;

    // After this nothing more is written.
    void disablePrint() { print_disabled = true; }
    bool printDisabled() const { return print_disabled; }
    bool heartbeatOutput = false;

    // Opens the message catalogue by name (NLSPATH is searched unless the
    // name holds a slash); a missing catalogue leaves the default texts.
    void openCatalog(const char *name);
    // The catalogue text of (set, number), or the default text.
    const char *catalogText(int set, int number, const char *defaultText);

    // Writes one formatted message; the header is left out when asked.
    void print(uint64_t flags, const char *text);
    // Writes out what the sink holds back, between whole lines.
    void flush();

protected:
    // Receive one whole line, and write out what is held back; called with
    // the printer's mutex held.
    virtual void write(const char *text, size_t length) = 0;
    virtual void flushSink() {}

private:
    std::atomic<uint64_t> enabled_flags{DBG_ALWAYS};
    std::atomic<bool> print_disabled{false};
    nl_catd catalog = reinterpret_cast<nl_catd>(-1);
    std::mutex print_mtx;  // one line at a time
    std::mutex catalog_mtx;
};

// Writes to a log file. When the file passes the maximum size it is renamed
// to "<name>.old" and a new one is started.
class PrinterToFile : public Printer {
public:
    PrinterToFile(const char *logName, long maxSize, int bufferSize, bool truncateOnOpen);
    ~PrinterToFile() override;

    bool isOpen() const { return fd >= 0; }
    const char *logName() const { return log_name; }

protected:
    void write(const char *text, size_t length) override;
    void flushSink() override { flushLocked(); }

private:
    int openLog(bool truncate);
    void rotate();
    void flushLocked();

    string log_name;
    long max_size;
    long current_size = 0;
    int fd = -1;
    std::vector<char> buffer;
    size_t buffer_used = 0;
};

// Writes to standard error; the fallback of programs without a log.
class PrinterToStderr : public Printer {
protected:
    void write(const char *text, size_t length) override;
};

// Keeps every line in memory, for tests that read the exact log lines.
class PrinterToBuffer : public Printer {
public:
    std::vector<std::string> lines() const;
    std::string text() const;
    // Whether some line contains the text.
    bool contains(const std::string &text) const;
    size_t count(const std::string &text) const;
    void clear();

protected:
    void write(const char *text, size_t length) override;

private:
    mutable std::mutex lines_mtx;
    std::vector<std::string> captured;
};
