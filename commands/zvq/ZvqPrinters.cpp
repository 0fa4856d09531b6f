/*
 * Readies the standard error printer that severe() later makes the default.
 */
#include "commands/zvq/ZvqPrinters.h"

ZvqPrinters::ZvqPrinters() : frame("zvq") {
    severe_printer.setEnabled(DBG_ALWAYS);
    severe_printer.openCatalog("zorva.cat");
}
