// The task-to-machine vector map of a step: the entry (co-scheduled sets
// and RAS messages) and the build of one step's map around the machine walk.
#include <ctime>
#include <string>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/VectorMapBuild.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/BitVector.h"
#include "lib/util/String.h"

namespace {

// Prepares and fills a step's bit vectors over the machines, one vector per node object or a
// single one for a task geometry. The entry function handles locks and RAS messages, and for a
// co-scheduled step goes through the whole set, building one step at a time. Each build sizes the
// vectors and per-machine arrays, checks that the cluster as a whole could hold the step, and then
// either lets VectorMapBuild walk the machines or leaves the step without a map. map_create_time
// and recreate_step_vector carry over between builds and decide how much of an earlier result may
// be kept.
constexpr const char *OTHER_STEP_LOCK = "Lock for another Step %s";

// The step owns its vectors. Each slot is set to null as its vector is deleted, before the list
// itself is emptied.
void freeVectors(cmStep *step) {
    for (int i = 0; i < step->step_vector.size(); i++) {
        delete step->step_vector[i];
        step->step_vector[i] = nullptr;
    }
    step->step_vector.clear();
}

// Vectors may be kept only if there is at least one and no slot is null; the resize in the build
// dereferences each slot without a test.
bool vectorsWhole(cmStep *step) {
    for (int i = 0; i < step->step_vector.size(); i++)
        if (step->step_vector[i] == nullptr) return false;
    return step->step_vector.size() > 0;
}

// Copies the count under its lock, so one build works with a single number even if machines are
// added meanwhile.
int machineNumber() {
    cm *c = cm::thecm;
    c->lockMachineNumber("create_vector_map");
    int n = c->MachineNumber;
    c->unlockMachineNumber("create_vector_map");
    return n;
}

// Gives the step a new RAS message for its check, when the RAS module
// records detail.
void openRAS(cmStep *step, const char *what) {
    // A message left from an earlier build is dropped first. If detail is off the pointer stays
    // null, which is why its users test it.
    delete step->preRASMsg;
    step->preRASMsg = nullptr;
    if (!RASModule::getDefRASModule()->isEnabledDP()) return;
    auto *msg = new RASMsg(RAS_INFO);
    msg->setJobStepID(step->id());
    msg->setSubject("cycle %d %s %s resource check in ideal spaces", cm::thecm->cycle, what,
                    step->id());
    step->preRASMsg = msg;
}

// Adds the static reasons to the step's message, one ">:" item per line,
// queues it and frees it; the text added is appended to collected.
void reportRAS(cmStep *step, std::string *collected) {
    RASMsg *msg = step->preRASMsg;
    if (msg == nullptr) return;
    // Detached from the step before it is freed at the end, so the step is not left with a pointer
    // to a deleted message.
    step->preRASMsg = nullptr;
    std::string reasons(step->static_reasons.c_str());
    if (!reasons.empty()) {
        // Each newline becomes the start of a new item, and the one after the last line is cut off
        // again: "a\nb\n" turns into ">:a>:b>:" and then ">:a>:b". This counts on the reasons
        // ending in a newline.
        std::string raw = ">:";
        for (char ch : reasons) raw += ch == '\n' ? std::string(">:") : std::string(1, ch);
        raw.resize(raw.size() - 2);
        msg->appendRawData("%s", raw.c_str());
        msg->setFuncInfo("void Scheduler::create_vector_map(cmStep*, int)", __LINE__);
        RASModule *module = RASModule::getDefRASModule();
        if (module->getEnable()) module->printMsg(msg, nullptr, 0);
        // Collected even when the module is disabled and the message is not queued.
        if (collected != nullptr) *collected += raw;
    }
    delete msg;
}

// The given step of a co-scheduled set, its lock promoted for its build.
// Unchecked: the caller holds the step's lock shared, which
// create_vector_map's declaration cannot name.
void buildPromoted(Scheduler &scheduler, cmStep *step, int ras) NO_THREAD_SAFETY_ANALYSIS {
    // Promotion gives the build exclusive use of the step; the demotion afterwards hands the lock
    // back shared, as the caller held it.
    ZV_STEP_LOCK_PROMOTE(step->stepLock(), step->id());
    if (ras != 1) openRAS(step, "coschedule step");
    scheduler.do_create_vector_map(step, ras);
    ZV_STEP_LOCK_DEMOTE(step->stepLock(), step->id());
}

}  // namespace

void Scheduler::create_vector_map(cmStep *step, int ras) {
    // A step on its own is built without touching its lock here, so the caller's lock has to cover
    // the build.
    if (!step->stepVars().coschedule()) {
        openRAS(step, "step");
        do_create_vector_map(step, ras);
        reportRAS(step, nullptr);
        return;
    }
    cmJob *job = step->cm_job;
    // Without a job there is no set to walk: the given step alone is built, and no RAS message is
    // opened or reported.
    if (job == nullptr) {
        do_create_vector_map(step, ras);
        return;
    }
    std::string collected;
    Job::step_cursor_t link = nullptr;
    for (cmStep *s = job->getFirstCoscheduleStep(link); s != nullptr;
         s = job->getNextCoscheduleStep(link)) {
        // The caller already holds this step's lock, so it is promoted, not taken a second time.
        // The other steps of the set are write-locked one after another, each just for its own
        // build.
        if (s == step) {
            buildPromoted(*this, s, ras);
        } else {
            ZV_LOCK_WRITE(s->stepLock(), ZvLockName(OTHER_STEP_LOCK, s->id()));
            if (ras != 1) openRAS(s, "coschedule step");
            do_create_vector_map(s, ras);
            ZV_LOCK_RELEASE(s->stepLock(), ZvLockName(OTHER_STEP_LOCK, s->id()));
        }
        reportRAS(s, &collected);
    }
    // The text of the whole set goes to the step the caller asked about.
    step->extraRASMsg(collected.c_str());
}

void Scheduler::do_create_vector_map(cmStep *step, int) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    // The main cluster of a scale-across group returns before anything is changed, so a pending
    // recreate_step_vector stays set as well.
    if (cluster != nullptr && cluster->isScaleAcrossMain()) return;
    dprintfx(DBG_TRANSACTION, "do_create_vector_map: Entered\n");
    dprintfx(DBG_SCHEDULE, "AR: Create_vector_map is called for step %s\n", step->id());
    step->machine_usable = 0;
    // A task geometry uses one vector for all its node objects and keeps a further entry per
    // machine in node_qualified.
    const bool geometry = step->taskGeometry().length() > 0;
    const int vector_count = geometry ? 1 : step->nodeCount();
    UiList<Node>::cursor_t nc = nullptr;
    Node *last = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) last = n;
    // Taken from the last node object, or 0 if the step has none.
    const int min_inits = last != nullptr ? last->initiatorCount(0) : 0;
    const int machines = machineNumber();

    // 3. The vectors: kept, grown a word at a time, or made anew.
    bool make_new = true;
    if (step->step_vector.size() > 0) {
        // Too few vectors means starting again. As many or more can be kept, provided no rebuild
        // was asked for and no slot is null.
        if (vector_count > step->step_vector.size()) {
            dprintfx(DBG_DETAIL,
                     "Step previously had %d Node objects, reallocating step_vector with %d "
                     "entries\n",
                     step->step_vector.size(), vector_count);
            freeVectors(step);
        } else if (step->recreate_step_vector < 1 && vectorsWhole(step)) {
            make_new = false;
            // Grown, not made anew, so the bits of machines kept stay.
            while (NumberOfBits <= machines) NumberOfBits += 32;
            // NumberOfBits grows by 32 until it is above the machine count: 32 bits with 32
            // machines become 64. Vectors already long enough are not resized.
            for (int i = 0; i < step->step_vector.size(); i++)
                if (step->step_vector[i]->size() <= machines)
                    step->step_vector[i]->resize(NumberOfBits);
            step->MachineNumber = machines;
        } else {
            dprintfx(DBG_SCHEDULE, "create_vector_map: recreate_step_vector = %d\n",
                     step->recreate_step_vector);
            freeVectors(step);
        }
    }
    if (make_new) {
        dprintfx(DBG_SCHEDULE,
                 "create_vector_map: server path count:%d; MachineNumber:%d; NumberOfBits %d\n",
                 cm::thecm->serverpath.count(), machines, NumberOfBits);
        while (NumberOfBits <= machines) NumberOfBits += 32;
        // The step owns these vectors; freeVectors deletes them when a later build cannot keep
        // them.
        for (int i = 0; i < vector_count; i++)
            step->step_vector.insert(new BitVector(NumberOfBits));
        step->MachineNumber = machines;
        // Empty vectors hold no machine kept from before: every machine is
        // tested again.
        step->map_create_time = 0;
    }

    // 4. One entry per machine.
    while (step->max_machine_tasks.size() < machines) step->max_machine_tasks.insert(0);
    // New entries start at -1, the value the report below treats as not qualified. Entries already
    // there keep their values, so going from 5 to 7 machines adds two.
    if (geometry)
        while (step->node_qualified.size() < machines) step->node_qualified.insert(-1);
    if (step->adapterReqCount() > 0)
        dprintfx(DBG_SCHEDULE, "Step %s has adapter req't; count is %d\n", step->id(),
                 step->adapterReqCount());

    // 5. The cluster's bound.
    step->static_reasons = "";
    appendReason(step->static_reasons, "Minimum initiators needed: %d per machine, %d total.\n",
                 min_inits, step->get_minimum_initiators());
    const int min_tasks = step->get_minimum_initiators();
    step->max_cluster_tasks = getMaxTasksPossibleOnCluster(step);
    step->max_cluster_tasks_virtual = step->max_cluster_tasks;
    dprintfx(DBG_SCHEDULE,
             "AR: Create_vector_map: step %s: min_tasks=%d cm_step->max_cluster_tasks=%d\n",
             step->id(), min_tasks, step->max_cluster_tasks);

    bool map = true;
    // 6. Not enough in the whole cluster.
    if (step->max_cluster_tasks < min_tasks) {
        // A scale-across step may run partly elsewhere, so a part is enough to go on. Needing 64
        // tasks, a cluster offering 16 still gets a map; one offering 0 does not.
        if (step->scaleAcross() && step->max_cluster_tasks > 0) {
            dprintfx(DBG_SCHEDULE,
                     "AR: Create_vector_map: step %s: 0 < max_tasks_possible_on_cluster < "
                     "min_tasks of step, we are still trying to create the vector_map since it's a "
                     "scale across step.\n",
                     step->id());
        } else {
            dprintfx(DBG_SCHEDULE,
                     "AR: Create_vector_map: step %s: max_tasks_possible_on_cluster < min_tasks, "
                     "vector_map will not be created.\n",
                     step->id());
            step->static_reasons +=
                "The total resources in the cluster is not enough to run this step.\n";
            step->setMessages(step->static_reasons);
            map = false;
        }
    }
    // 7. Resources the cluster does not know.
    if (cluster != nullptr && !cluster->checkStepResourcesValidity(step)) {
        dprintfx(DBG_CONSUMABLE | DBG_DETAIL,
                 "%s(%i): Step %s is not in cluster floating resource list or "
                 "SCHEDULE_BY_RESOURCES. \n",
                 __PRETTY_FUNCTION__, __LINE__, step->id());
        step->static_reasons +=
            "No floating resource found: The step_resources keyword have resources that are not "
            "part of the cluster floating resource and/or part of SCHEDULE_BY_RESOURCES. \n";
        map = false;
    }

    if (map) {
        // 8, 9. The walk and the summary.
        VectorMapBuild build(*this, step, vector_count, min_inits, NumberOfBits);
        build.walk();
        build.summarise();
        // An undetermined walk stores 0, so the next build does not take its results as settled.
        step->map_create_time = build.undetermined() ? 0 : static_cast<int>(time(nullptr));
    } else {
        // 10. No map.
        for (int i = 0; i < step->step_vector.size(); i++)
            if (BitVector *v = step->step_vector[i]) v->reset(0);
        if (geometry) {
            BT_Path::Level level;
            for (cmMachine *m = cm::thecm->serverpath.first(level); m != nullptr;
                 m = cm::thecm->serverpath.next(level))
                if (m->index_number >= 0 && m->index_number < step->node_qualified.size())
                    step->node_qualified[m->index_number] = -1;
        }
        // Unlike an undetermined walk, a build that ends without a map is stamped with the current
        // time.
        step->map_create_time = static_cast<int>(time(nullptr));
    }

    // 11. The report.
    const bool detail = RASModule::getDefRASModule()->isEnabledDP();
    for (int i = 0; i < step->step_vector.size(); i++) {
        BitVector *v = step->step_vector[i];
        if (v == nullptr) continue;
        string text = static_cast<string>(*v);
        dprintfx(DBG_RESERVATION | DBG_SCHEDULE, "AR: Step %s vector[%d]: %s\n", step->id(), i,
                 text.c_str());
        // A vector with no machine set is logged above but left out of the RAS message.
        if (detail && step->preRASMsg != nullptr && !v->none())
            step->preRASMsg->appendRawData(">:Node %d Machines %s", i, text.c_str());
    }
    if (geometry) {
        string line;
        const int n = step->node_qualified.size();
        // The last entry also ends the line: three machines with 0, -1 and 2 give "0 -1 2 " and a
        // newline.
        for (int i = 0; i < n; i++)
            appendReason(line, i + 1 < n ? "%d " : "%d \n", step->node_qualified[i]);
        dprintfx(DBG_SCHEDULE, "Step %s node_qualified array: %s", step->id(), line.c_str());
        if (detail && step->preRASMsg != nullptr) {
            step->preRASMsg->appendRawData(">:Task Geometry");
            step->preRASMsg->appendRawData(">>:Machine");
            for (int i = 0; i < n; i++)
                if (step->node_qualified[i] != -1) step->preRASMsg->appendRawData(" %d", i);
        }
    }
    dprintfx(DBG_SCHEDULE, "step machine_usable = %d\n", step->machine_usable);
    dprintfx(DBG_SCHEDULE, "step %s static_reasons:\n%s\n", step->id(),
             step->static_reasons.c_str());
    // Cleared at the end, once the request for new vectors has been acted on, so that the next
    // build may keep them.
    if (step->recreate_step_vector > 0) {
        step->recreate_step_vector = 0;
        dprintfx(DBG_SCHEDULE, "Resetting recreate_step_vector to 0\n");
    }
    dprintfx(DBG_TRANSACTION, "do_create_vector_map: Exiting\n");
}
