/*
 * Turns debug text into lines and hands them to a sink: a file with optional buffering and
 * rotation, standard output, standard error, or memory. print joins header and text into one
 * string and calls the sink's write with print_mtx held; flush takes the same lock, so the file
 * code below them relies on it already being held. The default printer is one atomic pointer for
 * the process, which setDefPrinter swaps.
 */
#include "lib/fwork/Printer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

std::atomic<DebugCategories *> dprintf_detail::default_categories{nullptr};

namespace {

// A short write is continued: if 4 of 10 bytes are taken, the next call offers the other 6. On
// failure, part of the text may already be out.
bool writeAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
}  // namespace

Printer::Printer() = default;

Printer::~Printer() {
    DebugCategories *self = this;
    // Clears the default only if it still is this printer, so one installed later stays in place.
    dprintf_detail::default_categories.compare_exchange_strong(self, nullptr);
    if (catalog != reinterpret_cast<nl_catd>(-1)) catclose(catalog);
}

// Deletes neither printer; the previous one, which may be null, goes back to the caller.
Printer *Printer::setDefPrinter(Printer *p) {
    return static_cast<Printer *>(dprintf_detail::default_categories.exchange(p));
}

// The flags are built afresh from DBG_ALWAYS, so null or empty text leaves just that. In "foo,
// bar" the words are at 0 and 5; the blank after the comma gives an empty word, which is skipped.
// Unknown words are counted and the others still take effect.
int Printer::setFromText(const char *text) {
    uint64_t flags = DBG_ALWAYS;
    int unknown = 0;
    std::string all(text == nullptr ? "" : text);
    size_t i = 0;
    while (i < all.size()) {
        size_t j = all.find_first_of(" \t,", i);
        if (j == std::string::npos) j = all.size();
        if (j > i) {
            std::string word = all.substr(i, j - i);
            uint64_t bit = debug_category_by_name(word.c_str());
            if (bit == 0)
                ++unknown;
            else
                flags |= bit;
        }
        i = j + 1;
    }
    setEnabled(flags);
    return unknown;
}

void Printer::openCatalog(const char *name) {
    StdMutexLock g(catalog_mtx);
    if (catalog != reinterpret_cast<nl_catd>(-1)) catclose(catalog);
    catalog = catopen(name, NL_CAT_LOCALE);
}

const char *Printer::catalogText(int set, int number, const char *defaultText) {
    StdMutexLock g(catalog_mtx);
    if (catalog == reinterpret_cast<nl_catd>(-1)) return defaultText;
    return catgets(catalog, set, number, defaultText);
}

void Printer::print(uint64_t flags, const char *text) {
    if (print_disabled) return;
    char header[64];
    size_t header_len = 0;
    if (!(flags & DBG_NOHEADER)) {
        // Busy passes write many lines a second: each thread keeps its own
        // header and renews it when the second changes.
        thread_local time_t header_second = -1;
        thread_local char thread_header[sizeof header];
        thread_local size_t thread_header_len = 0;
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        if (tv.tv_sec != header_second) {
            struct tm tm;
            localtime_r(&tv.tv_sec, &tm);
            // Gives, for example, "03/07 14:05:09 T4711 ": 14 characters of time, then the thread
            // id appended at offset n.
            size_t n = std::strftime(thread_header, sizeof thread_header, "%m/%d %H:%M:%S", &tm);
            n += std::snprintf(thread_header + n, sizeof thread_header - n, " T%ld ",
                               static_cast<long>(syscall(SYS_gettid)));
            thread_header_len = n;
            header_second = tv.tv_sec;
        }
        std::memcpy(header, thread_header, thread_header_len);
        header_len = thread_header_len;
    }
    std::string line;
    line.reserve(header_len + std::strlen(text));
    line.append(header, header_len);
    line.append(text);
    // Taken only once the line is complete, so building it holds up no other thread.
    StdMutexLock g(print_mtx);
    write(line.data(), line.size());
}

void Printer::flush() {
    StdMutexLock g(print_mtx);
    flushSink();
}

PrinterToFile::PrinterToFile(const char *logName, long maxSize, int bufferSize, bool truncateOnOpen)
    : log_name(logName),
      max_size(maxSize),
      buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0) {
    openLog(truncateOnOpen);
}

bool PrinterToFile::isOpen() const {
    StdMutexLock g(print_mtx);
    return fd >= 0;
}

PrinterToFile::~PrinterToFile() {
    flushLocked();
    if (fd >= 0) ::close(fd);
}

int PrinterToFile::openLog(bool truncate) {
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    if (truncate) flags |= O_TRUNC;
    fd = ::open(log_name.c_str(), flags, 0640);
    if (fd < 0) return -1;
    struct stat st;
    // An existing log counts towards max_size with what it already holds.
    current_size = (fstat(fd, &st) == 0) ? static_cast<long>(st.st_size) : 0;
    return 0;
}

void PrinterToFile::rotate() {
    // Buffered lines must reach the current file before it is closed and renamed, or they would
    // land in the new one.
    flushLocked();
    if (fd >= 0) ::close(fd);
    string old = log_name + ".old";
    ::rename(log_name.c_str(), old.c_str());
    openLog(true);
}

void PrinterToFile::flushLocked() {
    if (fd >= 0 && buffer_used > 0) writeAll(fd, buffer.data(), buffer_used);
    buffer_used = 0;
}

void PrinterToFile::write(const char *text, size_t length) {
    if (fd < 0) return;
    // With max_size 1000 and 950 counted, 50 more bytes still fit but 80 cause a rotation. An
    // empty log is never rotated, so a single oversized line is simply written. The count includes
    // bytes still in the buffer.
    if (max_size > 0 && current_size + static_cast<long>(length) > max_size && current_size > 0)
        rotate();
    // The rotation may have failed to open the new log.
    if (fd < 0) return;
    current_size += static_cast<long>(length);
    if (buffer.empty()) {
        writeAll(fd, text, length);
        return;
    }
    if (buffer_used + length > buffer.size()) flushLocked();
    // Text that can't fit even in an empty buffer goes straight out; the flush above has already
    // written what came before it, which keeps the order.
    if (length >= buffer.size()) {
        writeAll(fd, text, length);
        return;
    }
    std::memcpy(buffer.data() + buffer_used, text, length);
    buffer_used += length;
}

void PrinterToStderr::write(const char *text, size_t length) {
    writeAll(2, text, length);
}

void PrinterToStdout::write(const char *text, size_t length) {
    writeAll(1, text, length);
}

void PrinterToBuffer::write(const char *text, size_t length) {
    StdMutexLock g(lines_mtx);
    captured.emplace_back(text, length);
}

std::vector<std::string> PrinterToBuffer::lines() const {
    StdMutexLock g(lines_mtx);
    return captured;
}

std::string PrinterToBuffer::text() const {
    StdMutexLock g(lines_mtx);
    std::string all;
    for (const auto &l : captured) all += l;
    return all;
}

bool PrinterToBuffer::contains(const std::string &text) const {
    return count(text) > 0;
}

// Counts captured writes containing the text, not occurrences: two hits in one write count once,
// and an empty text matches every write.
size_t PrinterToBuffer::count(const std::string &text) const {
    StdMutexLock g(lines_mtx);
    size_t n = 0;
    for (const auto &l : captured)
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

void PrinterToBuffer::clear() {
    StdMutexLock g(lines_mtx);
    captured.clear();
}
