// The central manager process the fuzz targets that read its input start:
// quiet, without a signal thread, its configuration read once.
#pragma once

#include <cstdlib>

#include "cm/core/cm.h"
#include "lib/fwork/Printer.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"

// Aborts when the configuration (the global file's text) is not read.
inline void startFuzzCentralManager(const char *configuration) {
    // No signal thread: the fuzzer's own signals must reach its handlers.
    Thread::origin_thread = new Thread(0, "fuzz");
    static PrinterToBuffer *quiet = new PrinterToBuffer;
    quiet->setEnabled(DBG_ALWAYS);
    Printer::setDefPrinter(quiet);
    new cm;
    static cmTestConfig *cfg = new cmTestConfig;
    if (cfg->read(configuration) != 0) abort();
}
