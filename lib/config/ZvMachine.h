// Bodies: lib/config/ZvMachine.cpp (own), platform/zvapi/config/ZvMachine.cpp.
// The library's machine (object type ZV_MachineType, 6), from which the
// central manager derives cmMachine: what the execution daemon reports of the
// machine, its feature, step and reservation lists, its heartbeat status, its
// consumable resources and its job-queue daemon's send queue.
//
// Setters mark the change bit of their attribute when, and only when, the
// stored value changes; the list setters mark theirs on every call. They
// take no lock: callers serialise them, normally under the machine's own lock
// ("lock for machine %s", traced with the ZV_MACHINE_LOCK_* forms).
//
// Stream form: the name, the values of the setters and the three lists, each
// as its own attribute (identifiers of the machine block, ZV_VarMachineORIGIN to ZV_VarMachineMAX),
// then the adapter list (ZV_VarAdapterList): a text per adapter in the
// ADAPTERS form. Received, each item of a switch adapter gives the machine's
// switch adapter of that name its windows; other items change nothing.
#pragma once

#include <atomic>
#include <cstring>
#include <ctime>

#include "lib/config/CpuManager.h"
#include "lib/config/CpuUsage.h"
#include "lib/config/Machine.h"
#include "lib/config/McmManager.h"
#include "lib/config/PCoreManager.h"
#include "lib/config/RSetSupportType.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvResourceList.h"
#include "lib/config/ZvRunpolicy.h"
#include "lib/job/RSetReq.h"
#include "lib/sdo/ChangeBits.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/ResourceAmount.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class MachineQueue;
class OutboundTransAction;

// The job-queue daemon's state as the machine last reported it.
enum ScheddState : int {
    scheddRunning = 0,
    scheddDrained = 1,
    scheddDraining = 2,
    scheddFlushed = 3,
    scheddFlushing = 4,
    scheddShudownWhenDrained = 5,
    scheddShudownWhenFlushed = 6,
    scheddDown = 7,
};

enum HeartbeatStatus_t : int {
    HB_UNKNOWN = 0,
    HB_UP = 1,
    HB_DOWN = 2,
    HB_REGION_DOWN = 3,
};

// A machine's power state, one bit each; W2S and S2W are the transitions
// from working to sleep and back.
enum PowerStates : int {
    PowerWorking = 1,
    PowerAutoS3 = 2,
    PowerManualS3 = 4,
    PowerStateW2S = 8,
    PowerStateS2W = 16,
    PowerError = 32,
    PowerOff = 64,
    PowerUnknown = 128,
};

class ZvMachine : public Machine {
public:
    ZvMachine() : ZvMachine("") {}
    explicit ZvMachine(const char *machine_name);
    ~ZvMachine() override;

    ZV_Type sub_type() override { return ZV_MachineType; }
    using Context::type_name;
    const char *type_name() const override { return "ZvMachine"; }
    ZvMachine *asZvMachine() final { return this; }

    // Its attributes; in a machine query's reply (32, 230) also the state
    // of its job-queue daemon, which tools read.
    int encode(NetStream &s) override;
    // Its attributes straight from its fields, the bytes of the elements
    // fetch gives; -1 for the reservation list and the job-queue daemon's
    // state, which a subclass may fetch otherwise, and for what fetch does
    // not give.
    int write_variable(NetStream &s, ZV_Specification spec) override;
    // A plain attribute of its own kind, within the nesting bound, is read
    // straight into its field; anything else goes through insert.
    int decode(ZV_Specification spec, NetStream &s) override;
    Element *fetch(ZV_Specification spec) override;
    // The machine's variables by name, as START, MACHPRIO and requirements
    // read them ("LoadAvg", "Cpus", "Disk", "SwapSpace"; docs/configuration.md);
    // null for a name the machine does not have.
    Element *fetch(const char *variable) override;
    // The name is taken only by an unnamed machine or as the same machine's.
    int do_insert(ZV_Specification spec, Element *el) override;

    // As an item of a received machine status set: keyed by its name (the
    // ConfigContext key, final so that keyText() is always that key's text),
    // matched by a text key naming the same machine.
    Element *key() final { return ConfigContext::key(); }
    const string &keyText() const { return ConfigContext::name; }
    int matches(Element *key) override;
    // The registry's machine the key (or the key's text) names, referenced
    // for the caller; null for a key that is no text or names no configured
    // machine. Takes and releases MachineSync (read).
    static ZvMachine *locate(Element &key) EXCLUDES(MachineSync);
    static ZvMachine *locate(const char *name) EXCLUDES(MachineSync);
    // The same, given the name's hash as prefetch_name returned it for it.
    static ZvMachine *locate(const char *name, size_t hash) EXCLUDES(MachineSync);
    // The same without a line, for a reader that lookupTraced told no: a
    // name the registry's hash index shows is found without MachineSync,
    // any other takes it (read), as Machine::find_quietly.
    static ZvMachine *locateQuietly(const char *name, size_t hash) EXCLUDES(MachineSync);
    // A new machine named by the key (or the key's text), outside the
    // registry, referenced for the caller; null for a key that is no text or
    // an empty one.
    static ZvMachine *allocate(Element &key);
    static ZvMachine *allocate(const char *name);
    // Its fast form is Context's, which has no bytes: a reader's look ahead
    // finds what follows it where it stands.
    static int fastFormLength(const char *, unsigned int) { return 0; }

    Semaphore &machineLock() RETURN_CAPABILITY(machine_lock) { return machine_lock; }
    ChangeBits &changeBits() { return change_bits; }

    // ---- Attribute setters ----
    void set_startd_configtime(int v) { change(startd_configtime, v, ZV_VarStartdConfigTime); }
    void set_pages_scanned(long v) { change(pages_scanned, v, ZV_VarPagesScanned); }
    void set_pages_paged_out(long v) { change(pages_paged_out, v, ZV_VarPagesPagedOut); }
    void set_pages_paged_in(long v) { change(pages_paged_in, v, ZV_VarPagesPagedIn); }
    void set_pages_freed(long v) { change(pages_freed, v, ZV_VarPagesFreed); }
    void set_sector(int v) { change(sector, v, ZV_VarSector); }
    void set_shuffle_exchange_segment(int v) {
        change(shuffle_exchange_segment, v, ZV_VarShuffleExchangeSegment);
    }
    void set_super_segment(int v) { change(super_segment, v, ZV_VarSuperSegment); }
    void set_super_node(int v) { change(super_node, v, ZV_VarSuperNode); }
    void set_master_node_exclusive(int v) {
        change(master_node_exclusive, v, ZV_VarMasterNodeExclusive);
    }
    void set_large_page_free(long v) { change(large_page_free, v, ZV_VarLargePageFree); }
    void set_free_real_memory(long v) { change(free_real_memory, v, ZV_VarFreeRealMemory); }
    void set_disk(long v) { change(disk, v, ZV_VarDisk); }
    void set_swap_space(long v) { change(swap_space, v, ZV_VarSwapSpace); }
    void set_custom_metric(int v) { change(custom_metric, v, ZV_VarCustomMetric); }
    void set_startd_running(int v) { change(startd_running, v, ZV_VarStartdRunning); }
    void set_startd_enteredstate(int v) {
        change(startd_enteredstate, v, ZV_VarStartdEnteredCurrentState);
    }
    void set_startd_microsec_time(int v) {
        change(startd_microsec_time, v, ZV_VarStartdMicroSecTime);
    }
    // A negative delay is taken as none.
    void set_hierarchical_level_delay(double v) {
        change(hierarchical_level_delay, v < 0.0 ? 0.0 : v, ZV_VarMachineLevelDelay);
    }
    void set_tmp(long v) { change(tmp, v, ZV_VarMachineTmp); }
    // Real memory in megabytes; the large-page size in bytes.
    void set_real_memory(long v) { change(real_memory, v, ZV_VarRealMemory); }
    void set_large_page_size(long v) { change(large_page_size, v, ZV_VarLargePageSize); }
    void set_large_page_count(long v) { change(large_page_count, v, ZV_VarLargePageCount); }
    void set_keyboard_idle(int v) { change(keyboard_idle, v, ZV_VarKeyboardIdle); }
    void set_load_average(double v) { change(load_average, v, ZV_VarLoadAverage); }
    void set_opsys(const string &v) { change(opsys, v, ZV_VarOpSys); }
    void set_architecture(const string &v) { change(architecture, v, ZV_VarArchitecture); }
    virtual void set_startd_state(const string &v) { change(startd_state, v, ZV_VarStartdState); }

    int get_startd_configtime() const { return startd_configtime; }
    long get_pages_scanned() const { return pages_scanned; }
    long get_pages_paged_out() const { return pages_paged_out; }
    long get_pages_paged_in() const { return pages_paged_in; }
    long get_pages_freed() const { return pages_freed; }
    int get_sector() const { return sector; }
    int get_shuffle_exchange_segment() const { return shuffle_exchange_segment; }
    int get_super_segment() const { return super_segment; }
    int get_super_node() const { return super_node; }
    int get_master_node_exclusive() const { return master_node_exclusive; }
    long get_large_page_free() const { return large_page_free; }
    long get_free_real_memory() const { return free_real_memory; }
    long get_disk() const { return disk; }
    long get_swap_space() const { return swap_space; }
    int get_custom_metric() const { return custom_metric; }
    int get_startd_running() const { return startd_running; }
    int get_startd_enteredstate() const { return startd_enteredstate; }
    int get_startd_microsec_time() const { return startd_microsec_time; }
    double get_hierarchical_level_delay() const { return hierarchical_level_delay; }
    long get_tmp() const { return tmp; }
    long get_real_memory() const { return real_memory; }
    long get_large_page_size() const { return large_page_size; }
    long get_large_page_count() const { return large_page_count; }
    // Real and large-page memory, in megabytes.
    long get_total_real_memory() const {
        return real_memory + static_cast<long>((static_cast<unsigned long>(large_page_size) *
                                                static_cast<unsigned long>(large_page_count)) >>
                                               20);
    }
    int get_keyboard_idle() const { return keyboard_idle; }
    double get_load_average() const { return load_average; }
    const string &get_opsys() const { return opsys; }
    const string &get_architecture() const { return architecture; }
    const string &get_startd_state() const { return startd_state; }

    // ---- Lists ----
    // Empties the feature list and takes the texts of list (a string array;
    // null for none), registering them with the configuration as features
    // (ZvConfig::add_stringlist, ZV_FeatureType); marks ZV_VarFeatureList
    // either way.
    void set_feature_list(Element *list);
    // The step list: replaced, appended to; no change bit.
    void set_step_list(Element *list);
    void append_step_list(Element *list);
    void append_step(const string &step_id) { step_list.insert(step_id); }
    Vector<string> &get_feature_list() { return feature_list; }
    Vector<string> &get_step_list() { return step_list; }
    Vector<string> &get_reservation_list() { return reservation_list; }

    // ---- Heartbeat ----
    // Each logs its line when the default printer asks for heartbeat output.
    void setMachineHeartbeatStatusValue(HeartbeatStatus_t status);
    HeartbeatStatus_t machineHeartbeatStatusValue();
    // 1 after the region manager reported an adapter state change that
    // needs the machine reset; not part of the stream form.
    int adapterStateChanged() const { return adapter_state_changed; }
    void adapterStateChanged(int v) { adapter_state_changed = v; }

    // ---- Power state ----
    // As the power-state changer last reported it; a machine works until a
    // report says otherwise. Not part of the stream form. Set under the
    // machine's lock; read without it (atomic), so that a walk over a step's
    // machines takes no machine lock.
    // A new state makes the current one the previous one.
    void PowerFlags(int state) {
        int current = power_flags.load(std::memory_order_relaxed);
        if (state == current) return;
        previous_power_flags.store(current, std::memory_order_relaxed);
        power_flags.store(state, std::memory_order_relaxed);
    }
    int PowerFlags() const { return power_flags.load(std::memory_order_relaxed); }
    int previousPowerFlags() const { return previous_power_flags.load(std::memory_order_relaxed); }
    // Whether the machine is between two power states (W2S or S2W).
    void PendingState(bool pending) { pending_state.store(pending, std::memory_order_relaxed); }
    bool PendingState() const { return pending_state.load(std::memory_order_relaxed); }

    // ---- Energy ----
    // Non-zero while the master reports an execution daemon (a job-queue
    // daemon) on the machine (transaction 169). Not part of the stream form;
    // a changed value marks ZV_VarStartdRunning (ZV_VarScheddRunning).
    void set_startd_runs_here(int v) { change(startd_runs_here, v, ZV_VarStartdRunning); }
    int get_startd_runs_here() const { return startd_runs_here; }
    void set_schedd_runs_here(int v) { change(schedd_runs_here, v, ZV_VarScheddRunning); }
    int get_schedd_runs_here() const { return schedd_runs_here; }
    void set_energy_aware_enabled(int v) {
        change(energy_aware_enabled, v, ZV_VarMachineEnergyAwareEnabled);
    }
    int get_energy_aware_enabled() const { return energy_aware_enabled; }

    // ---- Configuration ----
    // Re-reads the machine's stanza on reconfiguration: 0 when the default
    // machine values are not initialised, else init with the own name and 1.
    int reInit() override;
    // Takes the values of the machine's stanza, when the configuration has
    // one (the stanza is released again); the caller serialises it like a
    // setter.
    void init(const string &stanza_name) override;
    // Whether a configuration is in force.
    int default_is_initialized() override;
    // The same values; takes and releases the machine's lock (write).
    void configure(ZvMachineStanza &stanza) EXCLUDES(machine_lock) override;

    // ---- Adapters, processors and run policy (from the stanza) ----
    // In list order; cursor is the caller's. Null past the end.
    ZvAdapter *getFirstAdapter(int &cursor) {
        cursor = 0;
        return getNextAdapter(cursor);
    }
    ZvAdapter *getNextAdapter(int &cursor) {
        return cursor < adapters.size() ? adapters[cursor++] : nullptr;
    }
    int adapterCount() const { return adapters.size(); }
    // The first adapter, in list order, of the network type the requirement
    // asks for; null when none is.
    ZvAdapter *get_adapter(const AdapterReq &req) {
        for (int i = 0; i < adapters.size(); i++)
            if (adapters[i]->servesNetworkOf(req)) return adapters[i];
        return nullptr;
    }
    // The adapter of the device name an external scheduler gives, by the
    // adapter's name; null when the machine has none of that name.
    ZvAdapter *get_adapter_and_port(const char *device) {
        for (int i = 0; i < adapters.size(); i++)
            if (std::strcmp(adapters[i]->adapterName(), device) == 0) return adapters[i];
        return nullptr;
    }
    // The adapter whose interface name is the given machine name (a short
    // name and its qualified form alike); null when none is.
    ZvAdapter *get_adapter_by_ifname(const char *ifname);
    // One processor usage for each of tasks tasks, of req.cpusPerTask CPUs
    // each, taken in order from the configured CPUs not in use now; the
    // caller owns them. Appends nothing, and answers false, when the free
    // CPUs do not suffice. Expects the machine's lock held or the machine
    // otherwise kept from change.
    bool assignCpuUsages(const RSetReq &req, int tasks, SimpleVector<CpuUsage *> &out);
    // Null until the machine is configured; owned by the machine.
    CpuManager *getCpuManager() const { return cpu_manager; }
    McmManager *getMcmManager() const { return mcm_manager; }
    PCoreManager *getPCoreManager() const { return pcore_manager; }
    ZvRunpolicy *getCurrentRunpolicy() const { return runpolicy; }
    int get_cpus() const { return cpu_manager != nullptr ? cpu_manager->cpuCount() : 0; }
    int get_smt_state() const { return smt_state; }
    // The stanza's ISLAND; empty when the machine is in no island.
    const string &get_island() const { return island; }
    // The stanza's MAX_JOBS_SCHEDULED (-1: no limit) and SCHEDD_FENCED.
    int get_max_jobs_scheduled() const { return max_jobs_scheduled; }
    int get_schedd_fenced() const { return schedd_fenced.load(std::memory_order_relaxed); }
    // The stanza's SCHEDD_RUNS_HERE: whether this machine may speak as a
    // job-queue daemon (what its master reports is get_schedd_runs_here).
    int get_stanza_schedd_runs_here() const {
        return stanza_schedd_runs_here.load(std::memory_order_relaxed);
    }
    // The stanza's STARTD_RUNS_HERE: whether it may speak as an execution
    // daemon.
    int get_stanza_startd_runs_here() const { return stanza_startd_runs_here; }
    void set_schedd_state(ScheddState v) { schedd_state = v; }
    ScheddState get_schedd_state() const { return schedd_state; }
    void set_smt_state(int v) { smt_state = v; }

    // When the machine's daemons were last heard of (or found down); not
    // part of the stream form.
    void set_time_stamp(time_t t) { time_stamp = t; }
    time_t get_time_stamp() const { return time_stamp; }

    // ---- Resource enforcement (the stanza's ENFORCE_RESOURCES) ----
    int enforceResources() const { return enforce_resources; }

    // ---- Reservations and processor binding (from the stanza) ----
    // RESERVATION_PERMITTED: whether reservations may take the machine.
    bool reservationPermitted() const { return reservation_permitted != 0; }
    // RSET_SUPPORT: the kind of processor binding the machine supports.
    RSetSupportType get_rset_support_type() const { return rset_support; }
    // A re-read sets it from the stanza again.
    void set_rset_support_type(RSetSupportType v) { rset_support = v; }
    // Whether the machine's RESOURCES name ConsumableCpus.
    bool isConsumableCpusEnabled() { return getResource("ConsumableCpus", 0) != nullptr; }

    // ---- Running steps ----
    // How many steps run on the machine; changed under the machine's lock.
    ResourceAmount<int> &runningStepCount() { return running_step_count; }
    // The tasks running on the machine as the process that holds it counts
    // them; the library counts none. The caller holds the machine's lock.
    virtual int tasksRunning() { return 0; }

    // ---- Resources and queues ----
    ZvResource *getResource(const string &resource_name, int mpl_id) {
        return resources.getResource(resource_name, mpl_id);
    }
    ZvResourceList &getResourceList() { return resources; }
    // A test's queue, used instead of the machine's own. Not owned: the
    // queue's owner stops and frees it.
    void setScheddQueue(MachineQueue *q) { schedd_queue = q; }
    // The queue that orders go to: the test's, else the machine's own once
    // the first order made it; null before.
    MachineQueue *getScheddQueue() const;
    // Hands tx to the job-queue daemon's send queue (which takes its own
    // reference). Without a test's queue the first order makes the
    // machine's own, to its host at the cluster's SCHEDD_STREAM_PORT; it is
    // stopped and freed with the machine, or by stopScheddQueues. Every machine
    // gets one: whether its daemon is up is the callers' test, and the queue
    // retries or gives up an order the host does not take. 0 when no
    // cluster configuration gives the port, or the queue refused tx.
    int queueSchedd(OutboundTransAction *tx);
    // Stops and frees every machine's own job-queue daemon queue; what they
    // still hold is given up. With for_good (the process ends) no machine
    // makes one again. Giving up releases steps and jobs, whose locks the
    // calling thread's lock tracking follows: call it while that lives, from
    // the shutdown or the end of main, never from an exit handler.
    static void stopScheddQueues(bool for_good);
    // The same for the inbound job-queue daemon of another cluster that this
    // machine stands for. Not owned, like the job-queue daemon's queue.
    void setRemoteScheddQueue(MachineQueue *q) { remote_schedd_queue = q; }
    MachineQueue *getRemoteScheddQueue() const { return remote_schedd_queue; }
    int queueRemoteSchedd(OutboundTransAction *tx);

    // ---- Attributes that machine grouping compares ----
    // Set by the execution daemon's report; not in the stream form, no
    // change bit. Callers serialise them like the setters above.
    double get_machine_speed() const { return machine_speed; }
    void set_machine_speed(double v) { machine_speed = v; }
    // The machine's level text.
    const string &level() const { return level_text; }
    void set_level(const string &v) { level_text = v; }
    Vector<int> &get_pool_list() { return pool_list; }
    // Which uses of its resources the execution daemon enforces.
    int enforceCpu() const { return enforce_cpu; }
    int enforceMemory() const { return enforce_memory; }
    int enforceVMemory() const { return enforce_vmemory; }
    int enforceLargePageMemory() const { return enforce_large_page_memory; }
    void set_enforcement(int resources, int cpu, int memory, int vmemory, int large_page_memory) {
        enforce_resources = resources;
        enforce_cpu = cpu;
        enforce_memory = memory;
        enforce_vmemory = vmemory;
        enforce_large_page_memory = large_page_memory;
    }
    // Enters an adapter besides the stanza's (an aggregate adapter the
    // platform assembles); takes a reference. A re-read drops it.
    void addAdapter(ZvAdapter *a) {
        a->get_ref(__PRETTY_FUNCTION__);
        adapters.insert(a);
    }

private:
    template <class T>
    void change(T &field, const T &value, ZV_Specification spec) {
        if (field == value) return;
        field = value;
        change_bits.setChangeBit(spec);
    }
    void applyStanza(ZvMachineStanza &stanza);
    // Appends the texts of a string array; anything else adds nothing.
    static void appendTexts(Vector<string> &to, Element *list);
    // The adapters anew from ADAPTERS, of the machine's generation.
    void configureAdapters(const Vector<string> &items);
    // The adapter list's stream form, and what a received one changes.
    void adapterTexts(Vector<string> &texts);
    // write_variable's form into a stream or an AttributeBuffer.
    template <class Out>
    int writeField(Out &out, ZV_Specification spec);
    // A received name: taken by an unnamed machine, else only the same
    // machine's.
    int takeName(const string &received);
    // decode's read of a text list in place of the list's element.
    int decodeTexts(ZV_Specification spec, int type, NetStream &s);
    void takeReportedWindows(const Vector<string> &items);
    // The stanza's features, through set_feature_list when they differ.
    void configureFeatures(const Vector<string> &items);
    // Rebuilt only when a count changed, which drops what was in use.
    void configureProcessors(int cpus, int mcms, int threads_per_core);
    // The run policy's starter limits and class entries (MAX_STARTERS,
    // MAX_DSTG_STARTERS, CLASS).
    void configureStarters(ZvMachineStanza &stanza, ZvRunpolicy *previous);

    Semaphore machine_lock;
    ChangeBits change_bits;

    int startd_configtime = 0;
    long pages_scanned = 0;
    long pages_paged_out = 0;
    long pages_paged_in = 0;
    long pages_freed = 0;
    int sector = -1;  // -1: not set (topology indices)
    int shuffle_exchange_segment = -1;
    int super_segment = -1;
    int super_node = -1;
    long large_page_free = 0;
    long free_real_memory = 0;
    long disk = 0;
    long swap_space = 0;
    int custom_metric = 0;
    int startd_running = 0;
    int startd_enteredstate = 0;
    int startd_microsec_time = 0;
    double hierarchical_level_delay = 0.0;
    long tmp = 0;
    long real_memory = 0;
    long large_page_size = 0;
    long large_page_count = 0;
    int keyboard_idle = 0;
    double load_average = 0.0;
    string opsys;
    string architecture;
    string startd_state;

    Vector<string> feature_list;
    Vector<string> step_list;
    Vector<string> reservation_list;
    HeartbeatStatus_t heartbeat_status = HB_UNKNOWN;
    int adapter_state_changed = 0;
    std::atomic<int> power_flags{PowerWorking};
    std::atomic<int> previous_power_flags{PowerWorking};
    std::atomic<bool> pending_state{false};
    int startd_runs_here = 0;
    int schedd_runs_here = 0;
    int energy_aware_enabled = 0;
    string island;
    int max_jobs_scheduled = -1;
    // Read by the job-queue daemon's transactions without the machine's
    // lock, while a re-read sets them under it.
    std::atomic<int> schedd_fenced{0};
    std::atomic<int> stanza_schedd_runs_here{0};
    int stanza_startd_runs_here = 0;
    ZvResourceList resources;
    int enforce_resources = 1;
    time_t time_stamp = 0;
    MachineQueue *schedd_queue = nullptr;
    MachineQueue *remote_schedd_queue = nullptr;
    SimpleVector<ZvAdapter *> adapters;  // one reference each
    ResourceAmount<int> running_step_count{USED_CONNOTATION};
    CpuManager *cpu_manager = nullptr;
    McmManager *mcm_manager = nullptr;
    PCoreManager *pcore_manager = nullptr;
    ZvRunpolicy *runpolicy = nullptr;
    int configured_mcms = -1;
    int configured_threads_per_core = -1;
    int smt_state = 0;
    int reservation_permitted = 1;
    RSetSupportType rset_support = RSET_NONE;
    ScheddState schedd_state = scheddDown;
    double machine_speed = 1.0;
    string level_text;
    Vector<int> pool_list;
    int enforce_cpu = 0;
    int enforce_memory = 0;
    int enforce_vmemory = 0;
    int enforce_large_page_memory = 0;
    // Last, so that it shares a cache line with the first members of a
    // scheduler's machine, which a walk of the server path reads of every
    // machine it passes.
    int master_node_exclusive = 0;
};
