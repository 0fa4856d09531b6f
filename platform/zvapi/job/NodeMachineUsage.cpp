/*
 * Appends one line to the caller's string naming a machine and its instance count; a null machine
 * prints an empty name, a null usage 0.
 */
#include "lib/job/NodeMachineUsage.h"

#include "lib/config/Machine.h"

string &NodeMachineUsage::format(string &out, const NodeMachineUsage *usage, Machine *machine,
                                 const string &indent) {
    out += indent;
    out += "machine = ";
    out += machine != nullptr ? machine->name() : "";
    out += " instances = ";
    out += string(usage != nullptr ? usage->count() : 0);
    out += "\n";
    return out;
}
