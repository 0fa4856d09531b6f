// One running instance of a task on one machine, as a query reports it:
// its number within the task, its state's name, the machine it runs on
// (referenced by the instance) and the CPUs it uses.
#pragma once

#include "lib/config/CpuUsage.h"
#include "lib/config/Machine.h"
#include "lib/util/String.h"

class TaskInstance {
public:
    TaskInstance(int id, const char *state_name) : _id(id), _state_name(state_name) {}
    ~TaskInstance() { machine(nullptr); }
    TaskInstance(const TaskInstance &) = delete;
    TaskInstance &operator=(const TaskInstance &) = delete;

    int id() const { return _id; }
    const string &stateName() const { return _state_name; }
    // Null when the instance has no machine.
    Machine *machine() const { return _machine; }
    void machine(Machine *m) {
        if (m != nullptr) m->get_ref(__PRETTY_FUNCTION__);
        if (_machine != nullptr) _machine->rel_ref(__PRETTY_FUNCTION__);
        _machine = m;
    }
    CpuUsage &cpuUsage() { return _cpu_usage; }

private:
    int _id;
    string _state_name;
    Machine *_machine = nullptr;
    CpuUsage _cpu_usage;
};
