// What the benchmarks of large clusters share: many alike machines named
// by number (they resolve without a name service), each taking a number of
// tasks of one class, on the server path.
#pragma once

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "lib/config/Machine.h"
#include "lib/thread/LockTrace.h"

// Machine i of a benchmark's cluster: <prefix><i / 250>.<1 + i % 250>.
inline std::string benchMachineName(const std::string &prefix, int i) {
    return prefix + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
}

// The configuration's stanzas of machines 0 .. count - 1.
inline std::string benchMachineStanzas(const std::string &prefix, int count) {
    std::string text;
    for (int i = 0; i < count; i++) text += "machine " + benchMachineName(prefix, i) + " {\n}\n";
    return text;
}

// Machines 0 .. count - 1 of the configuration read, each taking slots
// tasks of cls (and as many starters, unless starters is false), changed
// long ago, entered on the server path; it stops at the first one the
// configuration does not hold.
inline std::vector<cmMachine *> enqueueBenchMachines(cm &process, const std::string &prefix,
                                                     int count, ClassRec *cls, int slots,
                                                     bool starters = true) {
    std::vector<cmMachine *> machines;
    ZV_LOCK_WRITE(process.serverpath.lock, "serverpath");
    for (int i = 0; i < count; i++) {
        auto *m = dynamic_cast<cmMachine *>(
            Machine::find_machine(benchMachineName(prefix, i).c_str(), 0));
        if (m == nullptr) break;
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->get_runclass(cls)->max_count = slots;
        if (starters) m->max_starters = slots;
        m->domain_changed = 1;
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        process.enqueue_serverpath(m);
        machines.push_back(m);
    }
    ZV_LOCK_RELEASE(process.serverpath.lock, "serverpath");
    return machines;
}
