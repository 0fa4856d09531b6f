/*
 * Turns a command code into its name through a switch generated from AllCommands.def.
 */
#include "lib/fwork/AllCommands.h"

const char *command_name(int code) {
    switch (code) {
#define ZV_COMMAND(name, number) \
    case number:                 \
        return #name;
#include "lib/fwork/AllCommands.def"
#undef ZV_COMMAND
    }
    return "UNKNOWN";
}
