// An in-memory printer installed as the process's default for one test, like
// LogCapture, that also lets the test act when a line is written, in the
// thread that writes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "lib/fwork/Printer.h"

class HookedPrinter : public PrinterToBuffer {
public:
    HookedPrinter(uint64_t enabled, std::function<void(const std::string &)> on_line)
        : hook(std::move(on_line)) {
        setEnabled(enabled);
        previous = Printer::setDefPrinter(this);
    }
    ~HookedPrinter() override { Printer::setDefPrinter(previous); }
    HookedPrinter(const HookedPrinter &) = delete;
    HookedPrinter &operator=(const HookedPrinter &) = delete;

protected:
    void write(const char *text, size_t length) REQUIRES(print_mtx) override {
        PrinterToBuffer::write(text, length);
        hook(std::string(text, length));
    }

private:
    std::function<void(const std::string &)> hook;
    Printer *previous;
};
