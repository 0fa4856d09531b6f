// The library's parts of the command table (stand-in).
#include "lib/fwork/CommandTable.h"

#include "lib/fwork/ZvExcept.h"

// A count of 0 or less selects the default size. The array is sized from the member, so size must
// be declared before table in the class.
CommandTable::CommandTable(int entries)
    : size(entries > 0 ? entries : ZV_COMMAND_TABLE_SIZE), table(new CommandTableMember[size]) {}

CommandTable::~CommandTable() {
    delete[] table;
}

int CommandTable::is_valid(int code) const {
    return code >= 0 && code < size && table[code].run != nullptr;
}

const char *CommandTable::name(int code) const {
    return code >= 0 && code < size ? table[code].name.c_str() : "";
}

// An unregistered code gives -1 without a call; otherwise the handler's own result is returned, so
// a handler's -1 looks the same to the caller.
int CommandTable::execute(int code, ZvStream &s, Machine *m, void *parm) {
    if (!is_valid(code)) return -1;
    return table[code].run(s, m, parm);
}

void CommandTable::badIndex(int index, const char *name) const {
    ZVEXCEPT("%s: transaction %s registered at index %d of a table of %d entries\n",
             __PRETTY_FUNCTION__, name != nullptr ? name : "(null)", index, size);
}
