// One step and two machines of a test configuration for the benchmarks of
// the machine checks: "fits" takes one instance of the step's node (its
// class slots, starters and consumable memory), "gone" has left the server
// path. Made once and kept to the end of the process.
#pragma once

#include <string>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"

// Numeric names resolve without a name service.
const char *const FITS = "10.0.0.1";
const char *const GONE = "10.0.0.2";

struct MachineCheckWorld {
    MachineCheckWorld() {
        Thread::setup();
        process = new cm;
        std::string text = "SCHEDULE_BY_RESOURCES = ConsumableMemory\nclass batch {\n}\n";
        text += std::string("machine ") + FITS + " {\n}\nmachine " + GONE + " {\n}\n";
        if (config.read(text) != 0) return;
        fits = dynamic_cast<cmMachine *>(Machine::find_machine(FITS, 0));
        gone = dynamic_cast<cmMachine *>(Machine::find_machine(GONE, 0));
        ClassRec *cls = process->classpath.do_get("batch");
        if (fits == nullptr || gone == nullptr || cls == nullptr) return;
        fits->getResourceList().addResource("ConsumableMemory", 100);
        fits->get_runclass(cls)->max_count = 4;
        fits->max_starters = 8;
        gone->machine_flags |= SERVERPATH_CHANGE;
        step = new cmStep;
        step->get_ref("bench");
        step->id("10.0.0.1.1.0");
        step->insertState(STATE_IDLE);
        step->class_rec = cls;
        step->stepVars().jobClass("batch");
        node = new Node;
        auto *task = new Task(Task::PARALLEL, 1);
        task->addResourceReq(new ZvResourceReq("ConsumableMemory", 10));
        node->addTask(task);
        step->addNode(node);
        candidate.cm_machine = fits;
        ready = true;
    }
    cm *process = nullptr;
    cmTestConfig config;
    HoldandDefer sched;
    cmMachine *fits = nullptr;
    cmMachine *gone = nullptr;
    cmStep *step = nullptr;
    Node *node = nullptr;
    Machine_Allocation candidate;
    bool ready = false;
};

inline MachineCheckWorld &machineCheckWorld() {
    static MachineCheckWorld *w = new MachineCheckWorld;  // kept to the end of the process
    return *w;
}
