#include "lib/fwork/Debug.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lib/fwork/Printer.h"
#include "lib/util/String.h"

namespace {

// Lines are written here until the process installs a printer of its own.
PrinterToStderr &fallbackPrinter() {
    static PrinterToStderr p;
    return p;
}

Printer *printer() {
    Printer *p = Printer::defPrinter();
    return p != nullptr ? p : &fallbackPrinter();
}

std::mutex command_mtx;
char command_name[256] = "";

std::string vformat(const char *format, va_list ap) {
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, ap);
    return std::string(big.data(), n);
}

// The text into buf; one that fits the stack buffer is copied only once
// (the reasons of a walk over thousands of refused machines come here).
void vformatToBuf(string &buf, const char *format, va_list ap) {
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small)
        buf = small;
    else
        buf = vformat(format, ap).c_str();
}

bool isControl(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// Sixteen bytes compared at once: whether one is a control character.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

bool controlIn16(const char *bytes) {
    Bytes16 x;
    std::memcpy(&x, bytes, sizeof x);
    auto hit = (x < 0x20) | (x == 0x7f);
    uint64_t halves[2];
    std::memcpy(halves, &hit, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

size_t countControls(const char *text, size_t length) {
    size_t n = 0;
    for (size_t i = 0; i < length; i++)
        if (isControl(text[i])) n++;
    return n;
}

void appendEscaped(std::string &out, char c) {
    switch (c) {
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            static const char hex[] = "0123456789abcdef";
            unsigned char u = static_cast<unsigned char>(c);
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xf];
        }
    }
}

void emit(Printer *p, uint64_t flags, const char *format, va_list ap) {
    std::string text = dprintf_vformat_line(format, ap);
    p->print(flags, text.c_str());
}

struct CategoryName {
    uint64_t bit;
    const char *name;
};

constexpr CategoryName category_names[] = {
#define ZV_DEBUG_CATEGORY(constant, bit, name, note) {constant, name},
#include "lib/fwork/DebugCategories.def"
#undef ZV_DEBUG_CATEGORY
};

}  // namespace

// The last sixteen bytes are compared together, overlapping those before
// when need be.
bool dprintf_has_control(const char *text, size_t length) {
    if (length < sizeof(Bytes16)) {
        char padded[sizeof(Bytes16)];
        std::memset(padded, ' ', sizeof padded);
        std::memcpy(padded, text, length);
        return controlIn16(padded);
    }
    for (size_t i = 0; i + sizeof(Bytes16) <= length; i += sizeof(Bytes16))
        if (controlIn16(text + i)) return true;
    return controlIn16(text + length - sizeof(Bytes16));
}

std::string dprintf_vformat_line(const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    std::string text = vformat(format, ap);
    const size_t format_length = std::strlen(format);
    // Nearly every line: no control character but the format's final
    // newline, which ends the line too. (Every byte of the format's own text
    // is in the line once, so the format has none either.)
    const size_t end = format_length > 0 && format[format_length - 1] == '\n' ? 1 : 0;
    if (!dprintf_has_control(text.data(), text.size() - std::min(end, text.size()))) {
        va_end(again);
        return text;
    }
    // A line with no more control characters than the format has none from
    // the arguments.
    if (countControls(text.data(), text.size()) == countControls(format, format_length)) {
        va_end(again);
        return text;
    }
    // The format again with its own control characters made plain: the
    // arguments come out the same, byte for byte at the same places, so a
    // control character found at the same place in both is an argument's.
    std::string plain(format);
    for (char &c : plain)
        if (isControl(c)) c = '_';
    std::string marked = vformat(plain.c_str(), again);
    va_end(again);
    std::string out;
    out.reserve(text.size() + 16);
    // Should the two differ in length all is escaped but the line's end.
    const bool aligned = marked.size() == text.size();
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        bool argument = aligned ? marked[i] == c : !(c == '\n' && i + 1 == text.size());
        if (isControl(c) && argument)
            appendEscaped(out, c);
        else
            out += c;
    }
    return out;
}

void(dprintfx)(uint64_t flags, const char *format, ...) {
    Printer *p = printer();
    if (!p->isEnabled(flags)) return;
    va_list ap;
    va_start(ap, format);
    emit(p, flags, format, ap);
    va_end(ap);
}

void vdprintfx(uint64_t flags, const char *format, va_list ap) {
    Printer *p = printer();
    if (!p->isEnabled(flags)) return;
    emit(p, flags, format, ap);
}

void(dprintfx)(uint64_t flags, int set, int number, const char *format, ...) {
    Printer *p = printer();
    if (!p->isEnabled(flags)) return;
    const char *text = p->catalogText(set, number, format);
    va_list ap;
    va_start(ap, format);
    emit(p, flags, text, ap);
    va_end(ap);
}

std::string withoutFinalNewline(const char *text) {
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n') n--;
    return std::string(text, n);
}

int dprintf_detail::flagIsSet(uint64_t flags) {
    return printer()->isEnabled(flags);
}

const char *dprintf_command() {
    std::lock_guard<std::mutex> g(command_mtx);
    return command_name;
}

void dprintf_set_command(const char *name) {
    std::lock_guard<std::mutex> g(command_mtx);
    std::snprintf(command_name, sizeof command_name, "%s", name == nullptr ? "" : name);
}

string &dprintfToBuf(string &buf, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vformatToBuf(buf, format, ap);
    va_end(ap);
    return buf;
}

string &dprintfToBuf(string &buf, int set, int number, const char *format, ...) {
    const char *text = printer()->catalogText(set, number, format);
    va_list ap;
    va_start(ap, format);
    vformatToBuf(buf, text, ap);
    va_end(ap);
    return buf;
}

const char *debug_category_name(uint64_t bit) {
    for (const auto &c : category_names)
        if (c.bit == bit) return c.name;
    return nullptr;
}

uint64_t debug_category_by_name(const char *name) {
    if (name == nullptr) return 0;
    const char *bare = (strncasecmpx(name, "D_", 2) == 0) ? name + 2 : name;
    for (const auto &c : category_names)
        if (strcasecmpx(c.name + 2, bare) == 0) return c.bit;
    return 0;
}
