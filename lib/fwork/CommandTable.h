// The inbound command table of a process: one entry per transaction code,
// each a name for the logs and the run function (a CommandDriver<T>::run)
// that creates and runs the transaction for that code.
#pragma once

#include "lib/util/String.h"

class Machine;
class ZvStream;

// Every code of AllCommands fits below this.
constexpr int ZV_COMMAND_TABLE_SIZE = 300;

struct CommandTableMember {
    string name;
    int (*run)(ZvStream &s, Machine *m, void *parm) = nullptr;
};

class CommandTable {
public:
    explicit CommandTable(int entries = ZV_COMMAND_TABLE_SIZE);
    virtual ~CommandTable();
    CommandTable(const CommandTable &) = delete;
    CommandTable &operator=(const CommandTable &) = delete;

    // Stores the name and the run function, replacing what the entry held.
    // An index outside the table is a programming error and ends the process.
    void initCmd(int index, const char *name, int (*run)(ZvStream &, Machine *, void *)) {
        if (index < 0 || index >= size) badIndex(index, name);
        table[index].name = name;
        table[index].run = run;
    }

    // Runs the entry of the code: its run function's result, or -1 when the
    // code has no entry.
    int execute(int code, ZvStream &s, Machine *m, void *parm);
    int table_size() const { return size; }
    // Whether the code has a run function.
    int is_valid(int code) const;
    // The registered name; "" for a code without an entry.
    const char *name(int code) const;

    int size;
    CommandTableMember *table;

private:
    [[noreturn]] void badIndex(int index, const char *name) const;
};
