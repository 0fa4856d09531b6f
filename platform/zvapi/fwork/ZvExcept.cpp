#include "lib/fwork/ZvExcept.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    dprintfx(DBG_ALWAYS, "%s, line %d: %s\n", site.file, site.line, text);
    if (Printer *p = Printer::defPrinter()) p->flush();
    if (site.exitFlag) std::abort();
    std::_Exit(1);
}
