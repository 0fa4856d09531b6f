// The machines a job-queue daemon names for a step it reports started:
// looked up before the step lock, then given to the step's first node, so
// that filing the step charges its start once, as for a step started here.
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvRunpolicy.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {

constexpr const char *LABEL = "cmStep::reportedMachines";

// Whether the machine's configuration gives it the class. Its run class
// records are no guide: a central manager that restarted makes them at the
// execution daemon's first report, which may come after the job list.
// Expects the machine's lock held.
bool configuredFor(cmMachine &m, const char *class_name) {
    ZvRunpolicy *policy = m.getCurrentRunpolicy();
    for (int i = 0; policy != nullptr && i < policy->runclassCount(); i++)
        if (strcmpx(policy->runclassAt(i).get_name().c_str(), class_name) == 0) return true;
    return false;
}

}  // namespace

std::vector<cmMachine *> cmStep::lookUpReportedMachines() {
    std::vector<cmMachine *> found;
    const Vector<string> &names = runningOn();
    for (int i = 0; i < names.size(); i++) {
        Machine *m = Machine::get_machine(names[i].c_str());
        cmMachine *machine = dynamic_cast<cmMachine *>(m);
        if (machine == nullptr && m != nullptr) m->rel_ref(LABEL);
        found.push_back(machine);
    }
    return found;
}

bool cmStep::holdsMachinesIn(int state) {
    switch (state) {
        case STATE_STARTING:
        case STATE_RUNNING:
        case STATE_VACATE_PENDING:
        case STATE_PREEMPTED:
        case STATE_RESUME_PENDING:
            return true;
        default:
            return false;
    }
}

void cmStep::takeReportedMachines(std::vector<cmMachine *> &machines, int kept) {
    const Vector<string> names = runningOn();
    // The names travel once: a later stream form names the nodes' machines.
    runningOn(Vector<string>());
    bool usable = holdsMachinesIn(kept) && !machines.empty();
    for (size_t i = 0; usable && i < machines.size(); i++) {
        cmMachine *m = machines[i];
        if (m == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "Step %s: reported running on %s, which is no machine of the "
                     "configuration; its machines are not taken.\n",
                     id(), names[static_cast<int>(i)].c_str());
            usable = false;
            break;
        }
        // Filing charges the class's record on the machine: made here when
        // the execution daemon has not reported since the restart, as its
        // report would make it.
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        bool serves = class_rec != nullptr && configuredFor(*m, class_rec->name);
        if (serves) m->get_runclass(class_rec);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        if (!serves) {
            dprintfx(DBG_ALWAYS,
                     "Step %s: reported running on %s, which does not serve its class %s; its "
                     "machines are not taken.\n",
                     id(), m->name(), class_rec != nullptr ? class_rec->name : "");
            usable = false;
        }
    }
    if (usable) {
        // A step that came without nodes is one serial node, as when it is
        // placed here.
        UiList<Node>::cursor_t nc = nullptr;
        Node *node = getFirstNode(nc);
        if (node == nullptr) {
            auto *serial = new Node;
            serial->addTask(new Task(Task::UNSPECIFIED, 1));
            addNode(serial);
            nc = nullptr;
            node = getFirstNode(nc);
        }
        for (cmMachine *m : machines) {
            Node::machine_cursor_t link = nullptr;
            node->addMachine(m, link);
            dprintfx(DBG_DETAIL, "Step %s: kept on machine %s, as its job-queue daemon reports.\n",
                     id(), m->name());
        }
    }
    for (cmMachine *m : machines)
        if (m != nullptr) m->rel_ref(LABEL);
    machines.clear();
}
