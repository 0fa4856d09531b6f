// The class query (119): per class its job slots, those free now and why
// fewer may be free, summed over the machines that offer it (on the
// scale-across main cluster, from the class records alone), then the ending
// integer (docs/wire-protocol.md, code 119). Runs under the process-wide
// thread control and without the queues lock.
#pragma once

#include <memory>

#include "cm/request/UserCmd.h"
#include "lib/config/CmdParms.h"

class cmMachine;

class QueryClassesInboundTransaction : public UserCommand {
public:
    // Bits of a class's constraints.
    static constexpr int STARTERS_LIMIT_FREE = 1;
    static constexpr int STARTERS_BELOW_SLOTS = 2;
    static constexpr int MAX_STEPS_REACHED = 4;

    QueryClassesInboundTransaction(ZvStream &s, Machine *m);
    ~QueryClassesInboundTransaction() override;

    // Adds the machine's figures for each class of its run policy. Expects
    // the machine's lock held; takes classpath (read) per class.
    void AddMachineClasses(cmMachine *m);
    // Sets the figures of every class from its record; takes classpath (read).
    void AddClusterClasses();

    // Index i of the four belongs to one class, in order of first appearance.
    Vector<string> class_names;
    Vector<int> free_slots;
    Vector<int> maximum_slots;
    Vector<int> constraints;

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    // Whether the query reports the class.
    bool wanted(const char *name) const;
    // The class's index, appended with zero figures when new; label starts
    // the log line of an addition, flags its debug flags.
    int indexOf(const char *name, uint64_t flags, const char *label);
    // The machines of the configuration in force that reported their status.
    void addMachines();

    std::unique_ptr<QueryParms> record;
    // Whether the record was read whole; one that was not gets the ending
    // integer alone.
    bool decoded = false;
};
