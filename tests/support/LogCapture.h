// Installs an in-memory printer as the process's default for one test, so the
// test can read the exact log lines.
#pragma once

#include <cstdint>

#include "lib/fwork/Printer.h"

class LogCapture {
public:
    explicit LogCapture(uint64_t enabled = 0);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    PrinterToBuffer &printer() { return buffer; }
    PrinterToBuffer *operator->() { return &buffer; }

private:
    PrinterToBuffer buffer;
    Printer *previous;
};
