// The START_CLASS rules of the backfill scheduler: the step's own class
// rule, then the cluster-wide rule of the "azavazudes" class stanza. A limit
// L lets the step start only while fewer than L tasks (of the named class,
// or of all classes but the excepted ones) run on the machine at the
// current virtual space.
#include <memory>

#include "cm/backfill/Hard.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvClassRules.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Node.h"
#include "lib/util/CString.h"

namespace {

constexpr const char *ALL_CLASSES = "azavazudes";

// The tasks counted at the current virtual space, and those the requirement
// space adds when the caller asks for it.
struct Count {
    int running;
    int req;
};

Count countOf(const ResourceAmount<int> &amount, bool include_requirements_space) {
    return {amount.getVirtual(), include_requirements_space ? amount.getAmountRequirement() : 0};
}

RunClassRec *runClass(cmMachine *machine, const char *class_name) {
    return machine->runclasspath.locate_value(class_name, nullptr);
}

// The tasks of the excepted classes running on the machine; a class named
// twice counts once, a class without a record adds nothing.
int exceptedTasks(cmMachine *machine, const Vector<string> &exceptions) {
    int tasks = 0;
    BT_Path::Level runs;
    for (RunClassRec *r = machine->runclasspath.locate_first(runs); r != nullptr;
         r = machine->runclasspath.locate_next(runs)) {
        if (r->class_rec == nullptr) continue;
        for (int i = 0; i < exceptions.size(); i++)
            if (strcmpx(exceptions[i].c_str(), r->class_rec->name) == 0) {
                tasks += r->_count.getVirtual();
                break;
            }
    }
    return tasks;
}

// Whether the configuration in force has no "azavazudes" class stanza, as
// this thread last found it: every machine checked looks the rule up, and
// each look-up takes the stanza table's lock. Only the absence is kept; a
// rule found is read afresh each time, as its ignored items are logged.
struct RuleStanza {
    int generation = -1;
    bool absent = false;
};
thread_local RuleStanza rule_stanza;

bool ruleStanzaAbsent(int generation) {
    return rule_stanza.absent && rule_stanza.generation == generation;
}

// After a look-up at generation found no rule: whether for want of the
// stanza, asked once per configuration.
void noteNoRule(int generation) {
    if (rule_stanza.generation == generation) return;
    ZvConfig *stanza = ZvConfig::find_stanza(ALL_CLASSES, ZV_ClassType);
    rule_stanza = {generation, stanza == nullptr};
    if (stanza != nullptr) stanza->rel_ref("Hard::checkStartClass");
}

int refuse(cmStep *step, const string &reason) {
    SchedulingReasons::addReason(reason);
    dprintfx(DBG_SCHEDULE, "%s", reason.c_str());
    if (step->scheRASMsg != nullptr && RASModule::getDefRASModule()->isEnabledDP())
        step->scheRASMsg->appendRawData(">:%s", reason.c_str());
    return -1;
}

}  // namespace

int Hard::checkStartClass(cmStep *cm_step, cmMachine *cm_machine, bool include) {
    string reason;
    ClassRec *cls = cm_step->class_rec;
    if (cls != nullptr && cls->start_class != nullptr) {
        const StartClassRec *rule = cls->start_class;
        const Vector<string> &names = rule->startclass_constraint_name;
        for (int i = 0; i < names.size() && i < rule->startclass_constraint_val.size(); i++) {
            const char *n = names[i].c_str();
            const int limit = rule->startclass_constraint_val[i];
            if (strcasecmpx(n, ALL_CLASSES) == 0) {
                const Count all = countOf(cm_machine->tasks_running, include);
                const int counted =
                    all.running - exceptedTasks(cm_machine, rule->startclass_exception_name);
                if (limit <= all.req + counted)
                    return refuse(cm_step,
                                  dprintfToBuf(reason,
                                               "Step %s cannot run on machine %s because of the "
                                               "START_CLASS[%s] constraint of %d for "
                                               "\"azavazudes\". Total tasks running = %d, req = "
                                               "%d.\n",
                                               cm_step->id(), cm_machine->name(), cls->name, limit,
                                               counted, all.req));
                continue;
            }
            RunClassRec *rec = runClass(cm_machine, n);
            if (rec == nullptr) continue;
            const Count c = countOf(rec->_count, include);
            if (limit <= c.running + c.req)
                return refuse(
                    cm_step, dprintfToBuf(reason,
                                          "Step %s cannot run on machine %s because of the "
                                          "START_CLASS[%s] constraint of %d for class %s. Class "
                                          "%s tasks running = %d, req = %d.\n",
                                          cm_step->id(), cm_machine->name(), cls->name, limit, n, n,
                                          c.running, c.req));
        }
    }

    // Read before the look-up: a newer configuration read in between is
    // then looked up again.
    const int generation = ZvConfig::global_config_count.load();
    if (ZvConfig::this_cluster == nullptr || ruleStanzaAbsent(generation)) return 0;
    std::unique_ptr<ZvStartclass> cluster_rule(
        ZvConfig::this_cluster->getCMStartclass(ALL_CLASSES));
    if (!cluster_rule) {
        noteNoRule(generation);
        return 0;
    }
    for (int i = 0; i < cluster_rule->names.size() && i < cluster_rule->numbers.size(); i++) {
        const char *n = cluster_rule->names[i].c_str();
        const int limit = cluster_rule->numbers[i];
        RunClassRec *rec = runClass(cm_machine, n);
        if (rec == nullptr) continue;
        const Count c = countOf(rec->_count, include);
        if (limit <= c.running + c.req)
            return refuse(
                cm_step,
                dprintfToBuf(reason,
                             "Step %s cannot run on machine %s because of the "
                             "START_CLASS[\"azavazudes\"] constraint of %d for class "
                             "%s. Class %s tasks running = %d, req = %d.\n",
                             cm_step->id(), cm_machine->name(), limit, n, n, c.running, c.req));
    }
    return 0;
}

int Hard::checkStartClass(cmStep *cm_step, bool include) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *node = cm_step->getFirstNode(nc); node != nullptr; node = cm_step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = node->getFirstMachine(mc); m != nullptr; m = node->getNextMachine(mc)) {
            auto *machine = dynamic_cast<cmMachine *>(m);
            if (machine == nullptr) continue;
            int rc = checkStartClass(cm_step, machine, include);
            if (rc < 0) return rc;
        }
    }
    return 0;
}
