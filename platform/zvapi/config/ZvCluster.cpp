// The library's part of the local cluster: its multi-cluster records and its
// floating resources.
#include "lib/config/ZvCluster.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/config/ZvClass.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/sdo/ElementKinds.h"

ZvCluster::ZvCluster()
    : ConfigStanza("cluster-wide", KEYWORDS, KW_COUNT),
      cluster_lock(1, 0, Semaphore::SEM_DEFAULT),
      my_mcluster(nullptr),
      networkid_lock(1, 0, Semaphore::SEM_DEFAULT),
      networkid_list(0, 5),
      _sysprio_expr(nullptr),
      _machprio_expr(nullptr),
      topology_scheduling(0),
      energy_aware_lock(1, 0, Semaphore::SEM_DEFAULT) {
    attribute_list = ATTRIBUTES;
}

ZvCluster::~ZvCluster() {
    if (my_mcluster != nullptr) my_mcluster->rel_ref("ZvCluster::~ZvCluster");
    free_expr(_sysprio_expr);
    free_expr(_machprio_expr);
}

namespace {

// The reading has put the built-in expression in place of text that does
// not parse, so only an unconfigured keyword gives null.
EXPR *parsePriority(const char *keyword, const string &text) {
    if (text.length() == 0) return nullptr;
    return scan((string(keyword) + " = " + text).c_str());
}

}  // namespace

int ZvCluster::get_multicluster() {
    ZV_LOCK_READ(cluster_lock, CLUSTER_LOCK);
    int on = my_mcluster != nullptr;
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
    return on;
}

ZvMCluster *ZvCluster::getMCluster() {
    ZV_LOCK_READ(cluster_lock, CLUSTER_LOCK);
    ZvMCluster *mc = my_mcluster;
    // The reference is taken while the lock is held; otherwise setMClusters could release the
    // record between the read and the get_ref. The caller must release it.
    if (mc != nullptr) mc->get_ref("ZvCluster::getMCluster");
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
    return mc;
}

ZvMCluster *ZvCluster::getMainCluster() {
    ZvMCluster *found = nullptr;
    ZV_LOCK_READ(cluster_lock, CLUSTER_LOCK);
    // The search ends at the first record with the flag, in list order; if there is none the
    // answer is null. As with getMCluster, the caller gets a reference to release.
    for (int i = 0; i < mcluster_vector.size() && found == nullptr; i++)
        if (mcluster_vector[i]->flagIsSet(ZvMCluster::MAIN_SCALE_ACROSS))
            found = mcluster_vector[i];
    if (found != nullptr) found->get_ref("ZvCluster::getMainCluster");
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
    return found;
}

// New references are taken before the old ones are released, so a record that is on both lists is
// held throughout. The old ones are released after the lock is given up, which keeps whatever that
// sets off out of the locked section. local gets a reference of its own, even if it is also among
// the records.
void ZvCluster::setMClusters(const SimpleVector<ZvMCluster *> &records, ZvMCluster *local) {
    ZV_LOCK_WRITE(cluster_lock, CLUSTER_LOCK);
    SimpleVector<ZvMCluster *> old = mcluster_vector;
    ZvMCluster *old_local = my_mcluster;
    mcluster_vector.clear();
    for (int i = 0; i < records.size(); i++) {
        records[i]->get_ref("ZvCluster::setMClusters");
        mcluster_vector.insert(records[i]);
    }
    my_mcluster = local;
    if (local != nullptr) local->get_ref("ZvCluster::setMClusters");
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
    for (int i = 0; i < old.size(); i++) old[i]->rel_ref("ZvCluster::setMClusters");
    if (old_local != nullptr) old_local->rel_ref("ZvCluster::setMClusters");
}

// Rebuilds what is derived from the configured texts; until it runs, the expressions and the
// floating resources still reflect the earlier texts. The resources are cleared first, so that a
// repeated run does not add to the previous ones.
void ZvCluster::valuesChanged() {
    free_expr(_sysprio_expr);
    _sysprio_expr = parsePriority("SYSPRIO", get_sysprio());
    free_expr(_machprio_expr);
    _machprio_expr = parsePriority("MACHPRIO", get_machprio());
    resources.clear();
    resources.addResources(get_floating_resources(), "FLOATING_RESOURCES");
}

namespace {

// wordIndex returns positions in these two arrays, and getPreemptclass stores them as type and
// method numbers, so the order of the words matters: ENOUGH is 1 and REMOVE is 2.
const char *const PREEMPT_TYPES[] = {"ALL", "ENOUGH"};
const char *const PREEMPT_METHODS[] = {"SUSPEND", "VACATE", "REMOVE", "SYSHOLD", "USERHOLD"};

// text need not end at length, as with the middle part of an item. Comparing the lengths first
// keeps "AL" or "ALLX" from matching "ALL"; case does not count.
template <size_t N>
int wordIndex(const char *const (&words)[N], const char *text, size_t length) {
    for (size_t k = 0; k < N; k++)
        if (strlen(words[k]) == length && strncasecmpx(words[k], text, length) == 0)
            return static_cast<int>(k);
    return -1;
}

// Both callers release the stanza with rel_ref once they have finished reading its items.
ZvClass *classStanza(const char *class_name) {
    return static_cast<ZvClass *>(ZvConfig::find_stanza(class_name, ZV_ClassType));
}

bool isClassName(const char *p, size_t n) {
    if (n == 0) return false;
    for (size_t k = 0; k < n; k++)
        if (p[k] == ':' || p[k] == '(' || p[k] == ')' || p[k] == '!') return false;
    return true;
}

}  // namespace

// Turns the items of the class into one rule whose names, types and methods run in parallel:
// "batch:ENOUGH:SUSPEND" adds batch, 1 and 0. The caller receives a new object, or null when the
// class is unknown or none of its items is valid.
ZvPreemptclass *ZvCluster::getPreemptclass(const char *class_name) {
    ZvClass *cls = classStanza(class_name);
    if (cls == nullptr) return nullptr;
    const Vector<string> &items = cls->get_preempt_class();
    ZvPreemptclass *rule = nullptr;
    for (int i = 0; i < items.size(); i++) {
        const char *item = items[i].c_str();
        const char *c1 = strchr(item, ':');
        const char *c2 = c1 != nullptr ? strchr(c1 + 1, ':') : nullptr;
        int type = c2 != nullptr ? wordIndex(PREEMPT_TYPES, c1 + 1, c2 - c1 - 1) : -1;
        int method = c2 != nullptr ? wordIndex(PREEMPT_METHODS, c2 + 1, strlen(c2 + 1)) : -1;
        // The type is tested first: it is negative whenever a colon is missing, so c1 is known to
        // be set by the time the name length is worked out from it.
        if (type < 0 || method < 0 || !isClassName(item, c1 - item)) {
            dprintfx(DBG_ALWAYS,
                     "class %s: the PREEMPT_CLASS item \"%s\" is not CLASS:TYPE:METHOD; it is "
                     "ignored.\n",
                     class_name, item);
            continue;
        }
        if (rule == nullptr) rule = new ZvPreemptclass;
        rule->names.insert(string(item, static_cast<int>(c1 - item)));
        rule->types.insert(type);
        rule->methods.insert(method);
    }
    cls->rel_ref("ZvCluster::getPreemptclass");
    return rule;
}

// Reads two forms: "!night" puts night into exceptions, while "batch(4)" adds batch to names and 4
// to numbers at the same position. Items of neither form are logged and skipped. As with
// getPreemptclass, null means an unknown class or no valid item.
ZvStartclass *ZvCluster::getCMStartclass(const char *class_name) {
    ZvClass *cls = classStanza(class_name);
    if (cls == nullptr) return nullptr;
    const Vector<string> &items = cls->get_start_class();
    ZvStartclass *rule = nullptr;
    for (int i = 0; i < items.size(); i++) {
        const char *item = items[i].c_str();
        size_t n = strlen(item);
        const char *open = strchr(item, '(');
        if (item[0] == '!' && isClassName(item + 1, n - 1)) {
            if (rule == nullptr) rule = new ZvStartclass;
            rule->exceptions.insert(string(item + 1));
            continue;
        }
        char *end = nullptr;
        // strtoll sets errno on overflow but does not clear it, so an older error would make a
        // good number look bad.
        errno = 0;
        long long number = open != nullptr ? strtoll(open + 1, &end, 10) : -1;
        // The null test on open has to stay first, since end is set only when a parenthesis was
        // found. The rest demands at least one digit, a value that fits 32 bits and nothing after
        // the closing parenthesis.
        if (open == nullptr || !isClassName(item, open - item) || end == open + 1 || errno != 0 ||
            number < INT32_MIN || number > INT32_MAX || end[0] != ')' || end[1] != '\0') {
            dprintfx(
                DBG_ALWAYS,
                "class %s: the START_CLASS item \"%s\" is neither CLASS(NUMBER) nor !CLASS; it "
                "is ignored.\n",
                class_name, item);
            continue;
        }
        if (rule == nullptr) rule = new ZvStartclass;
        rule->names.insert(string(item, static_cast<int>(open - item)));
        rule->numbers.insert(static_cast<int>(number));
    }
    cls->rel_ref("ZvCluster::getCMStartclass");
    return rule;
}

// ---- Energy-aware management ----

const ZV_Specification ZvCluster::ATTRIBUTES[] = {ZV_VarConfigName,
                                                  ZV_VarConfigStatements,
                                                  ZV_VarClusterEnergyAwareEnabled,
                                                  ZV_VarClusterEnergyCoeffs,
                                                  ZV_VarZvClusterCentralManager,
                                                  ZV_VarZvClusterTasksRunning,
                                                  ZV_SpecEnd};

void ZvCluster::set_central_manager(const char *host) {
    ZV_LOCK_WRITE(cluster_lock, CLUSTER_LOCK);
    central_manager = host;
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
}

// Returns a copy made under the lock, so the caller can go on using it while set_central_manager
// changes the member.
string ZvCluster::get_central_manager() {
    ZV_LOCK_READ(cluster_lock, CLUSTER_LOCK);
    string host = central_manager;
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
    return host;
}

// Adds up the running tasks of the current machines. The sum is gathered under MachineSync and
// each machine's own lock, and cluster_lock is taken only after these are released, so this method
// never holds it together with them.
void ZvCluster::consolidate_machine_info() {
    int sum = 0;
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr;
         p = Machine::machineNamePath.locate_next(level)) {
        // The path hands out void pointers, which have to go back to Machine first because
        // dynamic_cast cannot start from void. Entries that are not ZvMachine objects are skipped.
        auto *m = dynamic_cast<ZvMachine *>(static_cast<Machine *>(p));
        if (m == nullptr || !m->isCurrent()) continue;
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        sum += m->tasksRunning();
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
    ZV_LOCK_WRITE(cluster_lock, CLUSTER_LOCK);
    tasks_running = sum;
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
}

int ZvCluster::get_tasks_running() {
    ZV_LOCK_READ(cluster_lock, CLUSTER_LOCK);
    int n = tasks_running;
    ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
    return n;
}

// The energy values are read under energy_aware_lock, the other two through getters that take
// cluster_lock. Other specifications go to ConfigStanza.
Element *ZvCluster::fetch(ZV_Specification spec) {
    if (spec == ZV_VarClusterEnergyAwareEnabled) {
        ZV_LOCK_READ(energy_aware_lock, ENERGY_AWARE_LOCK);
        Element *e = Element::allocate_int(energy_aware_enabled);
        ZV_LOCK_RELEASE(energy_aware_lock, ENERGY_AWARE_LOCK);
        return e;
    }
    if (spec == ZV_VarClusterEnergyCoeffs) {
        ArrayElement *a = new ArrayElement(ZV_FloatType);
        ZV_LOCK_READ(energy_aware_lock, ENERGY_AWARE_LOCK);
        for (double c : energy_coeffs) a->append(Element::allocate_float(c));
        ZV_LOCK_RELEASE(energy_aware_lock, ENERGY_AWARE_LOCK);
        return a;
    }
    if (spec == ZV_VarZvClusterCentralManager)
        return Element::allocate_string(get_central_manager().c_str());
    if (spec == ZV_VarZvClusterTasksRunning) return Element::allocate_int(get_tasks_running());
    return ConfigStanza::fetch(spec);
}

// For the specifications handled here, the element is checked before a lock is taken or a value
// changed, so a refused one returns 0 and leaves the old value in place.
int ZvCluster::do_insert(ZV_Specification spec, Element *el) {
    if (spec == ZV_VarClusterEnergyAwareEnabled) {
        if (el->type() != ZV_IntegerType) return 0;
        ZV_LOCK_WRITE(energy_aware_lock, ENERGY_AWARE_LOCK);
        energy_aware_enabled = el->to_int();
        ZV_LOCK_RELEASE(energy_aware_lock, ENERGY_AWARE_LOCK);
        return 1;
    }
    if (spec == ZV_VarClusterEnergyCoeffs) {
        // Numbers only: a text among the coefficients refuses the whole list.
        if (el->type() != ZV_ArrayType) return 0;
        ArrayElement *a = static_cast<ArrayElement *>(el);
        if (a->item_type() != ZV_FloatType && a->item_type() != ZV_IntegerType &&
            a->item_type() != ZV_Int64Type)
            return 0;
        std::vector<double> coeffs;
        // Collected before the lock is taken, so that the lock covers just the assignment, which
        // replaces the old list entirely. Integer items become doubles here.
        for (int i = 0; i < a->count(); i++) coeffs.push_back(a->item(i)->to_float());
        ZV_LOCK_WRITE(energy_aware_lock, ENERGY_AWARE_LOCK);
        energy_coeffs = coeffs;
        ZV_LOCK_RELEASE(energy_aware_lock, ENERGY_AWARE_LOCK);
        return 1;
    }
    if (spec == ZV_VarZvClusterCentralManager) {
        if (el->type() != ZV_StringType) return 0;
        string host;
        el->to_string(host);
        set_central_manager(host.c_str());
        return 1;
    }
    if (spec == ZV_VarZvClusterTasksRunning) {
        if (el->type() != ZV_IntegerType || el->to_int() < 0) return 0;
        ZV_LOCK_WRITE(cluster_lock, CLUSTER_LOCK);
        tasks_running = el->to_int();
        ZV_LOCK_RELEASE(cluster_lock, CLUSTER_LOCK);
        return 1;
    }
    return ConfigStanza::do_insert(spec, el);
}

// Puts the requests of the node and of its tasks back to the start: unknown if the cluster
// schedules by the resource, notSchedulingBy otherwise. The step's own requests are not touched.
void ZvCluster::initializeResourceReqState(Node *node, int) {
    auto mark = [this](ZvResourceReq *req) {
        req->set_mpl_id(0);
        req->setState(scheduleBy(req->name().c_str()) ? ZvResourceReq::unknown
                                                      : ZvResourceReq::notSchedulingBy);
    };
    UiList<ZvResourceReq>::cursor_t rc;
    for (ZvResourceReq *r = node->getFirstResourceReq(rc); r != nullptr;
         r = node->getNextResourceReq(rc))
        mark(r);
    UiList<Task>::cursor_t tc;
    for (Task *t = node->getFirstTask(tc); t != nullptr; t = node->getNextTask(tc)) {
        UiList<ZvResourceReq>::cursor_t c;
        for (ZvResourceReq *r = t->getFirstResourceReq(c); r != nullptr;
             r = t->getNextResourceReq(c))
            mark(r);
    }
}

// Works in two passes so that it takes all or nothing: the first finds a resource for each demand
// and checks its free amount, the second resolves them. If the second of two demands falls short,
// the first has not been resolved yet and nothing needs undoing. Returns 1 on success and 0 on
// failure.
int ZvCluster::resolveResources(Node *node, int, ZvMachine *machine, int mpl_id, int,
                                bool floating_elsewhere) {
    struct Pick {
        ZvResourceList *list;
        ZvResource *resource;
        const ZvResourceDemand *demand;
    };
    // The picks keep pointers into this vector, so it must outlive them and stay unchanged.
    const std::vector<ZvResourceDemand> demands = resourceDemandOf(*node, mpl_id);
    std::vector<Pick> picks;
    for (const ZvResourceDemand &d : demands) {
        ZvResourceList *list = nullptr;
        ZvResource *r = nullptr;
        // The machine's own resource is preferred to a floating one of the same name.
        if (machine != nullptr && (r = machine->getResourceList().getResource(d.name, mpl_id)))
            list = &machine->getResourceList();
        else if (resources.has(d.name)) {
            // The demand is neither checked nor marked here, and it does not make the call fail.
            if (floating_elsewhere) continue;
            list = &resources;
            r = resources.getResource(d.name, mpl_id);
        }
        const uint64_t free = r != nullptr ? list->resolvable(r) : 0;
        if (r == nullptr || free < d.amount) {
            dprintfx(DBG_CONSUMABLE, "CONS %s: %llu of %s asked, %llu free on %s.\n",
                     __PRETTY_FUNCTION__, static_cast<unsigned long long>(d.amount), d.name.c_str(),
                     static_cast<unsigned long long>(free),
                     machine != nullptr ? machine->name() : "the cluster");
            // Only the requests behind the short demand are marked; the others keep their state.
            for (ZvResourceReq *req : d.reqs) req->setState(ZvResourceReq::notEnough);
            return 0;
        }
        picks.push_back(Pick{list, r, &d});
    }
    for (const Pick &p : picks) {
        p.list->resolve(p.resource, p.demand->amount, machine);
        for (ZvResourceReq *req : p.demand->reqs) req->setState(ZvResourceReq::hasEnough);
    }
    return 1;
}

// Needs the same machine that was given to resolveResources, because the floating resources were
// resolved with it too.
void ZvCluster::undoResolveResources(ZvMachine *machine) {
    if (machine != nullptr) machine->getResourceList().undoResolve(machine);
    resources.undoResolve(machine);
}

// Books the demand under the step's id: an amount of 3 for 4 instances consumes 12. Each name is
// looked up on the machine, then in the floating list passed in, then in the cluster's own
// resources, and skipped if found in none. Free amounts are not compared here.
void ZvCluster::useResources(Node *node, int instances, ZvMachine *machine, int mpl_id,
                             ZvResourceList *floating) {
    if (node->step() == nullptr || instances < 1) return;
    const string step_id(node->step()->id());
    for (const ZvResourceDemand &d : resourceDemandOf(*node, mpl_id)) {
        ZvResource *r =
            machine != nullptr ? machine->getResourceList().getResource(d.name, mpl_id) : nullptr;
        if (r == nullptr && floating != nullptr) r = floating->getResource(d.name, mpl_id);
        if (r == nullptr) r = resources.getResource(d.name, mpl_id);
        if (r == nullptr) continue;
        r->consume(d.amount * static_cast<uint64_t>(instances), step_id);
    }
}

// The result is coded differently from resolveResources: 0 for success and -1 for failure, instead
// of 1 and 0.
int ZvCluster::resolveResourcesAllMpls(Node *node, int when, ZvMachine *machine,
                                       bool floating_elsewhere) {
    return resolveResources(node, when, machine, 0, ALLRES, floating_elsewhere) ? 0 : -1;
}

int ZvCluster::resolveHowManyResources(Node *node, int when, ZvMachine *machine, int mpl_id, int,
                                       bool floating_elsewhere) {
    auto amountOf = [when](ZvResourceList &list, ZvResource *r) -> uint64_t {
        // IDEAL counts the whole initial amount, as if nothing were in use. A negative one becomes
        // 0, since the cast would turn it into a huge unsigned number.
        if (when == IDEAL) return r->initial > 0 ? static_cast<uint64_t>(r->initial) : 0;
        return list.resolvable(r);
    };
    return tasksAllowedOf(*node, mpl_id, [&](const string &name, uint64_t &amount) {
        if (machine != nullptr) {
            ZvResourceList &own = machine->getResourceList();
            if (ZvResource *r = own.getResource(name, mpl_id)) {
                amount = amountOf(own, r);
                return true;
            }
        }
        if (resources.has(name)) {
            // When floating resources are handled elsewhere, amount stays as it was passed in and
            // the answer is true all the same.
            if (!floating_elsewhere)
                amount = amountOf(resources, resources.getResource(name, mpl_id));
            return true;
        }
        // Without a machine the other resources are the machines' to count.
        return machine == nullptr;
    });
}

int ZvCluster::resolveHowManyResourcesAllMpls(Node *node, int when, ZvMachine *machine,
                                              bool floating_elsewhere) {
    return resolveHowManyResources(node, when, machine, 0, ALLRES, floating_elsewhere);
}

namespace {

// Works for a step, a node or a task alike. Unlike initializeResourceReqState, it leaves the state
// alone for resources the cluster does not schedule by.
template <typename Holder>
void setHolderToScheduling(ZvCluster &cluster, Holder &holder) {
    UiList<ZvResourceReq>::cursor_t c;
    for (ZvResourceReq *r = holder.getFirstResourceReq(c); r != nullptr;
         r = holder.getNextResourceReq(c)) {
        r->set_mpl_id(0);
        if (cluster.scheduleBy(r->name().c_str())) r->setState(ZvResourceReq::unknown);
    }
}

}  // namespace

void ZvCluster::setNodeResourcesToScheduling(Node *node) {
    setHolderToScheduling(*this, *node);
    UiList<Task>::cursor_t tc;
    for (Task *t = node->getFirstTask(tc); t != nullptr; t = node->getNextTask(tc))
        setHolderToScheduling(*this, *t);
}

// Includes the step's own requests, which setNodeResourcesToScheduling leaves out; a node without
// a step gets just the node part.
void ZvCluster::setResourcesToScheduling(Node *node) {
    if (node->step() != nullptr) setHolderToScheduling(*this, *node->step());
    setNodeResourcesToScheduling(node);
}

// Each resource the step itself asks for must be among the cluster's floating ones and be
// scheduled by; the first that is not ends the check. A step with no such requests passes.
bool ZvCluster::checkStepResourcesValidity(Step *step) {
    UiList<ZvResourceReq>::cursor_t c;
    for (ZvResourceReq *r = step->getFirstResourceReq(c); r != nullptr;
         r = step->getNextResourceReq(c))
        if (!resources.has(r->name()) || !scheduleBy(r->name().c_str())) return false;
    return true;
}
