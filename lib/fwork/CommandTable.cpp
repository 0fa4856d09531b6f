/*
 * Ends the process before initCmd can write outside the table, logging a null name as "(null)".
 */
#include "lib/fwork/CommandTable.h"

#include "lib/fwork/ZvExcept.h"

void CommandTable::badIndex(int index, const char *name) const {
    ZVEXCEPT("%s: transaction %s registered at index %d of a table of %d entries\n",
             __PRETTY_FUNCTION__, name != nullptr ? name : "(null)", index, size);
}
