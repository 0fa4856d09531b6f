// The job queue tool's printers, all on the catalogue "zorva.cat": one that
// discards, standard output (the default) and standard error, which is the
// default while the tool creates a query object so that the library's
// complaints go there.
#pragma once

#include "commands/cmdutil/ToolFrame.h"

class ZvqPrinters {
public:
    ZvqPrinters();
    ZvqPrinters(const ZvqPrinters &) = delete;
    ZvqPrinters &operator=(const ZvqPrinters &) = delete;

    // While the product library loads the configuration.
    void silence() { frame.silence(); }
    // Standard output as the default again.
    void speak() { frame.speak(); }
    void severe() { Printer::setDefPrinter(&severe_printer); }

private:
    ToolPrinters frame;
    PrinterToStderr severe_printer;
};
