#include "lib/fwork/ZvExcept.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"

namespace {
thread_local ZvExceptSite site;
}

ZvExceptSite &zvexcept_site() {
    return site;
}

void zvexcept_set(const char *file, int line, int exitFlag) {
    site.file = file == nullptr ? "" : file;
    site.line = line;
    site.exitFlag = exitFlag;
}

void zvexcept(const char *format, ...) {
    // The site leads the caller's format, so that the line is formatted once
    // and only the arguments' control characters are escaped.
    std::string line;
    for (const char *c = site.file; *c != '\0'; c++) {
        if (*c == '%') line += '%';
        line += *c;
    }
    line += ", line " + std::to_string(site.line) + ": " + format + "\n";
    va_list ap;
    va_start(ap, format);
    vdprintfx(DBG_ALWAYS, line.c_str(), ap);
    va_end(ap);
    if (Printer *p = Printer::defPrinter()) p->flush();
    if (site.exitFlag) std::abort();
    std::_Exit(1);
}
