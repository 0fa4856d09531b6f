// The transaction codes every program shares, and their names for the logs.
#pragma once

enum AllCommands : int {
#define ZV_COMMAND(name, code) name = code,
#include "lib/fwork/AllCommands.def"
#undef ZV_COMMAND
};

// The code's enumerator name ("RemoveCmd"), or "UNKNOWN" for a code that is
// not in the table.
const char *command_name(int code);
inline const char *transaction_name(AllCommands code) {
    return command_name(code);
}
