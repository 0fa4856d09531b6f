#include "tests/support/LogCapture.h"

LogCapture::LogCapture(uint64_t enabled) {
    buffer.setEnabled(enabled);
    previous = Printer::setDefPrinter(&buffer);
}

LogCapture::~LogCapture() {
    Printer::setDefPrinter(previous);
}
