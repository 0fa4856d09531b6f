// The central manager's machine group: machines alike enough to be planned
// as one. Grouping is not built yet; no machine belongs to a group.
#pragma once

class cmMachine;

class cmMachineGroup {
public:
    // The member reported and must be compared again before the group is
    // planned with; logged only while grouping is not built.
    void setPending(cmMachine *machine);
};
