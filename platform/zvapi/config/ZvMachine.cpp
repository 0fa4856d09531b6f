// The library's part of a machine's configuration: the values it takes from
// its stanza, and its job-queue daemon's send queue.
#include "lib/config/ZvMachine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvMachineStanza.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/util/CString.h"

void ZvMachine::init(const string &stanza_name) {
    Machine::init(stanza_name);
    ZvConfig *stanza = ZvConfig::find_stanza(stanza_name.c_str(), ZV_MachineType);
    if (stanza == nullptr) return;
    if (stanza->sub_type() == ZV_MachineStanzaType)
        applyStanza(*static_cast<ZvMachineStanza *>(stanza));
    stanza->rel_ref(__PRETTY_FUNCTION__);
}

int ZvMachine::default_is_initialized() {
    return ZvConfig::this_cluster != nullptr;
}

void ZvMachine::configure(ZvMachineStanza &stanza) {
    ZV_MACHINE_LOCK_WRITE(machine_lock, name());
    applyStanza(stanza);
    ZV_MACHINE_LOCK_RELEASE(machine_lock, name());
}

// The topology indices, the island, the master-node setting, the scheduling
// limit and fence, the adapters, resources, processors and run policy come
// from the stanza; the rest is what the execution daemon reports.
void ZvMachine::applyStanza(ZvMachineStanza &stanza) {
    set_master_node_exclusive(stanza.get_master_node_exclusive());
    set_super_node(stanza.get_super_node());
    set_super_segment(stanza.get_super_segment());
    set_shuffle_exchange_segment(stanza.get_shuffle_exchange_segment());
    set_sector(stanza.get_sector());
    island = stanza.get_island();
    max_jobs_scheduled = stanza.get_max_jobs_scheduled();
    schedd_fenced.store(stanza.get_schedd_fenced(), std::memory_order_relaxed);
    stanza_schedd_runs_here.store(stanza.get_schedd_runs_here(), std::memory_order_relaxed);
    stanza_startd_runs_here = stanza.get_startd_runs_here();
    configureAdapters(stanza.get_adapters());
    configureFeatures(stanza.get_feature());
    resources.addResources(stanza.get_resources(), "RESOURCES");
    enforce_resources = stanza.get_enforce_resources();
    configureProcessors(stanza.get_cpus(), stanza.get_mcms(), stanza.get_threads_per_core());
    ZvRunpolicy *previous = runpolicy;
    runpolicy = new ZvRunpolicy(stanza.get_machine_mode());
    runpolicy->set_start_expression(stanza.get_start(),
                                    ZvMachineStanza::KEYWORDS[ZvMachineStanza::KW_START].text);
    configureStarters(stanza, previous);
    delete previous;
    reservation_permitted = stanza.get_reservation_permitted();
    const char *rset = stanza.get_rset_support().c_str();
    if (!rset_support_from_string(rset, rset_support)) {
        dprintfx(DBG_ALWAYS,
                 "RSET_SUPPORT: \"%s\" is not a resource set type; RSET_NONE is used.\n", rset);
        rset_support = RSET_NONE;
    }
}

// A class keeps what the startd reported of it across a re-read: the startd
// reports again only when its own state changes.
void ZvMachine::configureStarters(ZvMachineStanza &stanza, ZvRunpolicy *previous) {
    runpolicy->set_starters(string(name()), stanza.get_max_starters(),
                            stanza.get_max_dstg_starters());
    const Vector<string> &items = stanza.get_class();
    for (int i = 0; i < items.size(); i++) {
        const char *item = items[i].c_str();
        const char *open = strchrx(item, '(');
        int name_length = open != nullptr ? static_cast<int>(open - item) : 0;
        char *end = nullptr;
        errno = 0;
        long count = open != nullptr ? strtol(open + 1, &end, 10) : -1;
        if (name_length == 0 || errno != 0 || count < 0 || count > 2147483647L || end == open + 1 ||
            end[0] != ')' || end[1] != '\0') {
            dprintfx(DBG_ALWAYS, "CLASS: \"%s\" is not of the form name(count); it is ignored.\n",
                     item);
            continue;
        }
        ZvRunclass entry(string(item, name_length), static_cast<int>(count));
        for (int k = 0; previous != nullptr && k < previous->runclassCount(); k++) {
            ZvRunclass &old = previous->runclassAt(k);
            if (strcmpx(old.get_name().c_str(), entry.get_name().c_str()) != 0) continue;
            entry.set_state(old.get_state());
            entry.set_inuse(old.get_inuse());
            break;
        }
        runpolicy->add_runclass(entry);
    }
}

namespace {

// The job-queue daemon queues that machines made for themselves, by machine.
// Shared so that an enqueue in progress keeps its queue while the machine or
// stopScheddQueues lets it go; a queue is freed, which stops it, outside mtx,
// because stopping ends its transactions, which may queue orders again.
struct OwnScheddQueues {
    std::mutex mtx;
    std::map<const ZvMachine *, std::shared_ptr<MachineQueue> > queues;  // guarded by mtx
    bool closed = false;                                                 // guarded by mtx
};

// Never freed, and so never emptied by static destruction, when the lock
// tracking of the exiting thread is gone: stopScheddQueues empties it.
OwnScheddQueues &ownScheddQueues() {
    static OwnScheddQueues *registry = new OwnScheddQueues;
    return *registry;
}

}  // namespace

void ZvMachine::stopScheddQueues(bool for_good) {
    std::map<const ZvMachine *, std::shared_ptr<MachineQueue> > left;
    OwnScheddQueues &r = ownScheddQueues();
    {
        std::lock_guard<std::mutex> hold(r.mtx);
        if (for_good) r.closed = true;
        left.swap(r.queues);
    }
}

MachineQueue *ZvMachine::getScheddQueue() const {
    if (schedd_queue != nullptr) return schedd_queue;
    OwnScheddQueues &r = ownScheddQueues();
    std::lock_guard<std::mutex> hold(r.mtx);
    auto it = r.queues.find(this);
    return it != r.queues.end() ? it->second.get() : nullptr;
}

int ZvMachine::queueSchedd(OutboundTransAction *tx) {
    if (schedd_queue != nullptr) return schedd_queue->enqueue(tx);
    std::shared_ptr<MachineQueue> q;
    {
        OwnScheddQueues &r = ownScheddQueues();
        std::lock_guard<std::mutex> hold(r.mtx);
        auto it = r.queues.find(this);
        if (it != r.queues.end()) {
            q = it->second;
        } else if (r.closed) {
            dprintfx(DBG_ALWAYS,
                     "%s: the process is ending; nothing is sent to the schedd on %s.\n",
                     __PRETTY_FUNCTION__, name());
            return 0;
        } else {
            ZvCluster *cluster = ZvConfig::this_cluster;
            if (cluster == nullptr) {
                dprintfx(DBG_ALWAYS,
                         "%s: no cluster configuration gives the schedd port of %s; nothing is "
                         "sent.\n",
                         __PRETTY_FUNCTION__, name());
                return 0;
            }
            q = std::make_shared<MachineQueue>(this, ZV_XactSchedd, name(),
                                               cluster->get_schedd_stream_port());
            // A job-queue daemon serves orders on a connection until it is
            // closed (docs/wire-protocol.md).
            q->keepConnection(true);
            r.queues.emplace(this, q);
        }
    }
    // Outside the registry's lock: enqueued may take the locks of what the
    // transaction was made for.
    return q->enqueue(tx);
}

ZvMachine::~ZvMachine() {
    std::shared_ptr<MachineQueue> own;
    {
        OwnScheddQueues &r = ownScheddQueues();
        std::lock_guard<std::mutex> hold(r.mtx);
        auto it = r.queues.find(this);
        if (it != r.queues.end()) {
            own = std::move(it->second);
            r.queues.erase(it);
        }
    }
    own.reset();
    for (int i = 0; i < adapters.size(); i++) adapters[i]->rel_ref(__PRETTY_FUNCTION__);
    delete cpu_manager;
    delete mcm_manager;
    delete pcore_manager;
    delete runpolicy;
}

namespace {

// name:network_type, or name:network_type:windows[:connectivity[:network_id]]
// for a switch adapter; null for any other form.
ZvAdapter *parseAdapter(const char *item) {
    const char *c1 = strchrx(item, ':');
    if (c1 == nullptr || c1 == item) return nullptr;
    const char *c2 = strchrx(c1 + 1, ':');
    string name(item, static_cast<int>(c1 - item));
    if (c2 == nullptr) return c1[1] != '\0' ? new ZvAdapter(name, string(c1 + 1)) : nullptr;
    if (c2 == c1 + 1) return nullptr;
    string type(c1 + 1, static_cast<int>(c2 - c1 - 1));
    char *end = nullptr;
    errno = 0;
    long windows = strtol(c2 + 1, &end, 10);
    if (end == c2 + 1 || errno != 0 || windows < 0 || windows > 2147483647L) return nullptr;
    double connectivity = 1.0;
    unsigned long long network_id = 0;
    if (*end == ':') {
        const char *from = end + 1;
        connectivity = strtod(from, &end);
        if (end == from || errno != 0 || !(connectivity >= 0.0)) return nullptr;
        if (*end == ':') {
            from = end + 1;
            if (*from < '0' || *from > '9') return nullptr;
            network_id = strtoull(from, &end, 10);
            if (end == from || errno != 0) return nullptr;
        }
    }
    if (*end != '\0') return nullptr;
    return new ZvSwitchAdapter(name, type, static_cast<int>(windows),
                               static_cast<float>(connectivity), network_id);
}

}  // namespace

void ZvMachine::configureAdapters(const Vector<string> &items) {
    for (int i = 0; i < adapters.size(); i++) adapters[i]->rel_ref(__PRETTY_FUNCTION__);
    adapters.clear();
    for (int i = 0; i < items.size(); i++) {
        ZvAdapter *a = parseAdapter(items[i].c_str());
        if (a == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "ADAPTERS: \"%s\" is not of the form "
                     "name:network_type[:windows[:connectivity[:network_id]]]; it is ignored.\n",
                     items[i].c_str());
            continue;
        }
        a->setConfigCount(getConfigCount());
        a->get_ref(__PRETTY_FUNCTION__);
        adapters.insert(a);
    }
}

void ZvMachine::configureFeatures(const Vector<string> &items) {
    bool same = items.size() == feature_list.size();
    for (int i = 0; same && i < items.size(); i++) same = items[i] == feature_list[i];
    if (same) return;
    Element *list = Element::allocate_array(ZV_StringType, items);
    set_feature_list(list);
    list->deallocate();
}

void ZvMachine::configureProcessors(int cpus, int mcms, int threads_per_core) {
    if (cpu_manager != nullptr && cpus == cpu_manager->cpuCount() && mcms == configured_mcms &&
        threads_per_core == configured_threads_per_core)
        return;
    delete cpu_manager;
    delete mcm_manager;
    delete pcore_manager;
    cpu_manager = CpuManager::createNew();
    cpu_manager->setCpus(cpus);
    mcm_manager = McmManager::createNew();
    mcm_manager->setCpus(cpus);
    mcm_manager->buildMcms(mcms, cpus, this);
    pcore_manager = PCoreManager::createNew();
    pcore_manager->buildCores(cpus, threads_per_core);
    configured_mcms = mcms;
    configured_threads_per_core = threads_per_core;
}

Element *ZvMachine::fetch(const char *variable) {
    if (variable == nullptr) return nullptr;
    if (strcasecmpx(variable, "LoadAvg") == 0) return Element::allocate_float(load_average);
    if (strcasecmpx(variable, "Cpus") == 0) return Element::allocate_int(get_cpus());
    if (strcasecmpx(variable, "Disk") == 0) return Element::allocate_int64(disk);
    if (strcasecmpx(variable, "SwapSpace") == 0) return Element::allocate_int64(swap_space);
    return ZvConfig::fetch(variable);
}

int ZvMachine::queueRemoteSchedd(OutboundTransAction *tx) {
    return remote_schedd_queue != nullptr ? remote_schedd_queue->enqueue(tx) : 0;
}

namespace {

// In this order on the wire, the name first.
const ZV_Specification MACHINE_ATTRIBUTES[] = {
    ZV_VarMachineName,
    ZV_VarStartdConfigTime,
    ZV_VarPagesScanned,
    ZV_VarPagesPagedOut,
    ZV_VarPagesPagedIn,
    ZV_VarPagesFreed,
    ZV_VarSector,
    ZV_VarShuffleExchangeSegment,
    ZV_VarSuperSegment,
    ZV_VarSuperNode,
    ZV_VarMasterNodeExclusive,
    ZV_VarLargePageFree,
    ZV_VarFreeRealMemory,
    ZV_VarDisk,
    ZV_VarSwapSpace,
    ZV_VarCustomMetric,
    ZV_VarStartdRunning,
    ZV_VarStartdEnteredCurrentState,
    ZV_VarStartdMicroSecTime,
    ZV_VarMachineLevelDelay,
    ZV_VarMachineTmp,
    ZV_VarKeyboardIdle,
    ZV_VarLoadAverage,
    ZV_VarOpSys,
    ZV_VarArchitecture,
    ZV_VarStartdState,
    ZV_VarFeatureList,
    ZV_VarMachineStepList,
    ZV_VarReservationList,
    ZV_VarRealMemory,
    ZV_VarLargePageSize,
    ZV_VarLargePageCount,
    ZV_VarAdapterList,
    ZV_SpecEnd,
};

bool intOf(Element *el, int &out) {
    if (el->type() != ZV_IntegerType) return false;
    out = el->to_int();
    return true;
}

bool longOf(Element *el, long &out) {
    if (el->type() != ZV_Int64Type) return false;
    out = static_cast<long>(el->to_int64());
    return true;
}

bool floatOf(Element *el, double &out) {
    if (el->type() != ZV_FloatType) return false;
    out = el->to_float();
    return true;
}

bool textOf(Element *el, string &out) {
    if (el->type() != ZV_StringType) return false;
    el->to_string(out);
    return true;
}

bool textsOf(Element *el, Vector<string> &out) {
    if (el->type() != ZV_ArrayType || static_cast<ArrayElement *>(el)->item_type() != ZV_StringType)
        return false;
    return el->to_vector(out) != 0;
}

}  // namespace

ZvMachine::ZvMachine(const char *machine_name)
    : Machine(machine_name),
      machine_lock(1, 0, Semaphore::SEM_DEFAULT),
      change_bits(ZV_VarMachineORIGIN, ZV_VarMachineMAX) {
    attribute_list = MACHINE_ATTRIBUTES;
}

Element *ZvMachine::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarMachineName:
            return Element::allocate_string(name());
        case ZV_VarStartdConfigTime:
            return Element::allocate_int(startd_configtime);
        case ZV_VarPagesScanned:
            return Element::allocate_int64(pages_scanned);
        case ZV_VarPagesPagedOut:
            return Element::allocate_int64(pages_paged_out);
        case ZV_VarPagesPagedIn:
            return Element::allocate_int64(pages_paged_in);
        case ZV_VarPagesFreed:
            return Element::allocate_int64(pages_freed);
        case ZV_VarSector:
            return Element::allocate_int(sector);
        case ZV_VarShuffleExchangeSegment:
            return Element::allocate_int(shuffle_exchange_segment);
        case ZV_VarSuperSegment:
            return Element::allocate_int(super_segment);
        case ZV_VarSuperNode:
            return Element::allocate_int(super_node);
        case ZV_VarMasterNodeExclusive:
            return Element::allocate_int(master_node_exclusive);
        case ZV_VarLargePageFree:
            return Element::allocate_int64(large_page_free);
        case ZV_VarFreeRealMemory:
            return Element::allocate_int64(free_real_memory);
        case ZV_VarDisk:
            return Element::allocate_int64(disk);
        case ZV_VarSwapSpace:
            return Element::allocate_int64(swap_space);
        case ZV_VarCustomMetric:
            return Element::allocate_int(custom_metric);
        case ZV_VarStartdRunning:
            return Element::allocate_int(startd_running);
        case ZV_VarStartdEnteredCurrentState:
            return Element::allocate_int(startd_enteredstate);
        case ZV_VarStartdMicroSecTime:
            return Element::allocate_int(startd_microsec_time);
        case ZV_VarMachineLevelDelay:
            return Element::allocate_float(hierarchical_level_delay);
        case ZV_VarMachineTmp:
            return Element::allocate_int64(tmp);
        case ZV_VarKeyboardIdle:
            return Element::allocate_int(keyboard_idle);
        case ZV_VarLoadAverage:
            return Element::allocate_float(load_average);
        case ZV_VarOpSys:
            return Element::allocate_string(opsys.c_str());
        case ZV_VarArchitecture:
            return Element::allocate_string(architecture.c_str());
        case ZV_VarStartdState:
            return Element::allocate_string(startd_state.c_str());
        case ZV_VarMachineHeartbeatStatus:
            return Element::allocate_int(static_cast<int>(heartbeat_status));
        case ZV_VarFeatureList:
            return Element::allocate_array(ZV_StringType, feature_list);
        case ZV_VarMachineStepList:
            return Element::allocate_array(ZV_StringType, step_list);
        case ZV_VarReservationList:
            return Element::allocate_array(ZV_StringType, reservation_list);
        case ZV_VarRealMemory:
            return Element::allocate_int64(real_memory);
        case ZV_VarLargePageSize:
            return Element::allocate_int64(large_page_size);
        case ZV_VarLargePageCount:
            return Element::allocate_int64(large_page_count);
        case ZV_VarAdapterList: {
            Vector<string> texts(adapters.size(), 5);
            adapterTexts(texts);
            return Element::allocate_array(ZV_StringType, texts);
        }
        case ZV_VarScheddState:
            return Element::allocate_int(schedd_state);
        default:
            return Context::fetch(spec);
    }
}

int ZvMachine::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarMachineName: {
            string received;
            return textOf(el, received) && takeName(received);
        }
        case ZV_VarStartdConfigTime:
            return intOf(el, startd_configtime);
        case ZV_VarPagesScanned:
            return longOf(el, pages_scanned);
        case ZV_VarPagesPagedOut:
            return longOf(el, pages_paged_out);
        case ZV_VarPagesPagedIn:
            return longOf(el, pages_paged_in);
        case ZV_VarPagesFreed:
            return longOf(el, pages_freed);
        case ZV_VarSector:
            return intOf(el, sector);
        case ZV_VarShuffleExchangeSegment:
            return intOf(el, shuffle_exchange_segment);
        case ZV_VarSuperSegment:
            return intOf(el, super_segment);
        case ZV_VarSuperNode:
            return intOf(el, super_node);
        case ZV_VarMasterNodeExclusive:
            return intOf(el, master_node_exclusive);
        case ZV_VarLargePageFree:
            return longOf(el, large_page_free);
        case ZV_VarFreeRealMemory:
            return longOf(el, free_real_memory);
        case ZV_VarDisk:
            return longOf(el, disk);
        case ZV_VarSwapSpace:
            return longOf(el, swap_space);
        case ZV_VarCustomMetric:
            return intOf(el, custom_metric);
        case ZV_VarStartdRunning:
            return intOf(el, startd_running);
        case ZV_VarStartdEnteredCurrentState:
            return intOf(el, startd_enteredstate);
        case ZV_VarStartdMicroSecTime:
            return intOf(el, startd_microsec_time);
        case ZV_VarMachineLevelDelay:
            return floatOf(el, hierarchical_level_delay);
        case ZV_VarMachineTmp:
            return longOf(el, tmp);
        case ZV_VarKeyboardIdle:
            return intOf(el, keyboard_idle);
        case ZV_VarLoadAverage:
            return floatOf(el, load_average);
        case ZV_VarOpSys:
            return textOf(el, opsys);
        case ZV_VarArchitecture:
            return textOf(el, architecture);
        case ZV_VarStartdState:
            return textOf(el, startd_state);
        case ZV_VarMachineHeartbeatStatus: {
            // Only a region manager's report carries it; a value outside
            // the statuses is refused.
            int v = -1;
            if (!intOf(el, v) || v < HB_UNKNOWN || v > HB_REGION_DOWN) return 0;
            setMachineHeartbeatStatusValue(static_cast<HeartbeatStatus_t>(v));
            return 1;
        }
        case ZV_VarFeatureList:
            return textsOf(el, feature_list);
        case ZV_VarMachineStepList:
            return textsOf(el, step_list);
        case ZV_VarReservationList:
            return textsOf(el, reservation_list);
        case ZV_VarRealMemory:
            return longOf(el, real_memory);
        case ZV_VarLargePageSize:
            return longOf(el, large_page_size);
        case ZV_VarLargePageCount:
            return longOf(el, large_page_count);
        case ZV_VarScheddState: {
            // Only the job-queue daemon's update carries it; a value outside
            // the states is refused.
            int v = -1;
            if (!intOf(el, v) || v < scheddRunning || v > scheddDown) return 0;
            schedd_state = static_cast<ScheddState>(v);
            return 1;
        }
        case ZV_VarAdapterList: {
            Vector<string> items;
            if (!textsOf(el, items)) return 0;
            takeReportedWindows(items);
            return 1;
        }
        default:
            return Context::do_insert(spec, el);
    }
}

int ZvMachine::takeName(const string &received) {
    if (ConfigContext::name.length() == 0) {
        ConfigContext::name = received;
        return 1;
    }
    // A named machine may be in the registry, which orders it by name.
    return nameCompare(name(), received.c_str()) == 0;
}

void ZvMachine::adapterTexts(Vector<string> &texts) {
    for (int i = 0; i < adapters.size(); i++) {
        ZvAdapter *a = adapters[i];
        std::string text = std::string(a->adapterName()) + ":" + a->networkType().c_str();
        if (a->sub_type() == ZV_SwitchAdapterType) {
            ZvSwitchAdapter *sw = static_cast<ZvSwitchAdapter *>(a);
            char windows[96];
            snprintf(windows, sizeof windows, ":%d:%g:%llu", sw->getWindowCount(),
                     static_cast<double>(sw->getWindowConnectivity()),
                     static_cast<unsigned long long>(sw->getSwitchNetworkId()));
            text += windows;
        }
        texts.insert(string(text.c_str()));
    }
}

void ZvMachine::takeReportedWindows(const Vector<string> &items) {
    for (int i = 0; i < items.size(); i++) {
        ZvAdapter *reported = parseAdapter(items[i].c_str());
        if (reported == nullptr || reported->sub_type() != ZV_SwitchAdapterType) {
            dprintfx(DBG_ADAPTER, "%s: reported adapter \"%s\" of %s carries no windows.\n",
                     __PRETTY_FUNCTION__, items[i].c_str(), name());
            delete reported;
            continue;
        }
        ZvSwitchAdapter *sw = static_cast<ZvSwitchAdapter *>(reported);
        ZvAdapter *own = nullptr;
        for (int k = 0; k < adapters.size() && own == nullptr; k++)
            if (strcmpx(adapters[k]->adapterName(), sw->adapterName()) == 0) own = adapters[k];
        if (own == nullptr || own->sub_type() != ZV_SwitchAdapterType)
            dprintfx(DBG_ADAPTER, "%s: %s has no switch adapter %s; its report is ignored.\n",
                     __PRETTY_FUNCTION__, name(), sw->adapterName());
        else
            static_cast<ZvSwitchAdapter *>(own)->setWindows(sw->getWindowCount(),
                                                            sw->getWindowConnectivity());
        delete reported;
    }
}

ZvAdapter *ZvMachine::get_adapter_by_ifname(const char *ifname) {
    for (int i = 0; i < adapters.size(); i++)
        if (Machine::nameCompare(adapters[i]->interfaceName(), ifname) == 0) return adapters[i];
    return nullptr;
}

// Stand-in choice: a task's CPUs are the lowest free ones, taken in order
// across modules and cores.
bool ZvMachine::assignCpuUsages(const RSetReq &req, int tasks, SimpleVector<CpuUsage *> &out) {
    if (cpu_manager == nullptr || tasks <= 0 || req.cpusPerTask <= 0) return tasks <= 0;
    const BitArray &avail = cpu_manager->availCpus();
    const BitArray &used = cpu_manager->usedCpusBArray();
    int next = 0;
    SimpleVector<CpuUsage *> made;
    for (int t = 0; t < tasks; t++) {
        BitArray cpus(avail.size(), 0);
        int taken = 0;
        for (; next < avail.size() && taken < req.cpusPerTask; next++) {
            if (!avail.isSet(next) || (next < used.size() && used.isSet(next))) continue;
            cpus.set(next);
            taken++;
        }
        if (taken < req.cpusPerTask) {
            for (int i = 0; i < made.size(); i++) delete made[i];
            dprintfx(DBG_ALWAYS, "%s: %s has no %d free CPUs for each of %d tasks.\n",
                     __PRETTY_FUNCTION__, name(), req.cpusPerTask, tasks);
            return false;
        }
        made.insert(new CpuUsage(cpus));
    }
    out.insert(made);
    return true;
}
