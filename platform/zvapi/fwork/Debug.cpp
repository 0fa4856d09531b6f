#include "lib/fwork/Debug.h"

#include <cstdarg>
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

void emit(Printer *p, uint64_t flags, const char *format, va_list ap) {
    std::string text = vformat(format, ap);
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

void dprintfx(uint64_t flags, const char *format, ...) {
    Printer *p = printer();
    if (!p->isEnabled(flags)) return;
    va_list ap;
    va_start(ap, format);
    emit(p, flags, format, ap);
    va_end(ap);
}

void dprintfx(uint64_t flags, int set, int number, const char *format, ...) {
    Printer *p = printer();
    if (!p->isEnabled(flags)) return;
    const char *text = p->catalogText(set, number, format);
    va_list ap;
    va_start(ap, format);
    emit(p, flags, text, ap);
    va_end(ap);
}

int dprintf_flag_is_set(uint64_t flags) {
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
    std::string text = vformat(format, ap);
    va_end(ap);
    buf = text.c_str();
    return buf;
}

string &dprintfToBuf(string &buf, int set, int number, const char *format, ...) {
    const char *text = printer()->catalogText(set, number, format);
    va_list ap;
    va_start(ap, format);
    std::string out = vformat(text, ap);
    va_end(ap);
    buf = out.c_str();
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
