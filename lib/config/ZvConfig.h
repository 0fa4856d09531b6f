// ZvConfig: the base of every configuration class. Each object carries the
// generation of the configuration reading that built or last updated it;
// a successful re-read makes a new generation, so an object that the new
// reading no longer names stops being current.
//
// The class-wide part is the configuration in force: the cluster
// (this_cluster), the stanzas by type and name, and the reading itself
// (read_config; the files and their syntax are in docs/configuration.md).
// Stanzas handed out by the look-ups are referenced; callers release them
// with rel_ref and a label.
//
// Lock order: the table in lib/thread/LockOrder.def (docs/locking.md).
// A re-read runs under the process's Configuration Lock held for write (taken
// by the caller), and code that keeps references or pointers into the
// configuration holds it for read.
#pragma once

#include <atomic>

#include "lib/config/ConfigContext.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class ZvCluster;
class ZvMCluster;
class ZvMachineStanza;

enum CategoryFlag_t : int {
    ZV_CfgSticky = 2,
};

// The master configuration file's values (docs/configuration.md).
struct ZvMasterConfig {
    string path;          // the file read
    string userid;        // ZorvaUserid
    int userid_line = 0;  // where the file gives it
    string groupid;       // ZorvaGroupid
    string config;        // ZorvaConfig: the global configuration file
    string db;            // ZorvaDB: the configuration database
};

class ZvConfig : public ConfigContext {
public:
    // A new object belongs to the configuration in force.
    ZvConfig()
        : config_count_lock(1, 0, Semaphore::SEM_DEFAULT), config_count(global_config_count) {}
    ~ZvConfig() override;

    const char *type_name() const override { return "ZvConfig"; }
    Element *fetch(ZV_Specification) override { return nullptr; }
    Element *fetch(const char *name) override { return Context::fetch(name); }
    int insert(ZV_Specification spec, Element *el) override {
        int rc = do_insert(spec, el);
        el->deallocate();
        return rc;
    }

    // Whether the object belongs to the configuration most recently read.
    // Takes and releases config_count_lock (read).
    virtual int isCurrent() {
        ZV_LOCK_READ(config_count_lock, CONFIG_COUNT_LOCK);
        int current = config_count == global_config_count;
        ZV_LOCK_RELEASE(config_count_lock, CONFIG_COUNT_LOCK);
        return current;
    }
    virtual int inUse() { return display_ref() > 1; }
    virtual int merge(ZvConfig *) { return 1; }
    virtual int isUptoDate() { return 0; }
    virtual SimpleVector<ZvMCluster *> &getMClusterVector() { return mcluster_vector; }
    // The object's substanzas of a type; none by default.
    virtual SimpleVector<ZvConfig *> *select_substanza_list(ZV_Type) { return nullptr; }
    virtual int reInit() { return 1; }

    // The substanza of that name and type (referenced), or null.
    virtual ZvConfig *find_substanza(const char *, ZV_Type) { return nullptr; }
    // The same, or else the substanza "default".
    ZvConfig *get_substanza(const char *sub_name, ZV_Type type) {
        ZvConfig *s = find_substanza(sub_name, type);
        return s != nullptr ? s : find_substanza(DEFAULT_NAME, type);
    }

    // The generation; the reader and the machine registry set it when they
    // build or update the object. Each takes and releases config_count_lock.
    int getConfigCount() {
        ZV_LOCK_READ(config_count_lock, CONFIG_COUNT_LOCK);
        int c = config_count;
        ZV_LOCK_RELEASE(config_count_lock, CONFIG_COUNT_LOCK);
        return c;
    }
    void setConfigCount(int count) {
        ZV_LOCK_WRITE(config_count_lock, CONFIG_COUNT_LOCK);
        config_count = count;
        ZV_LOCK_RELEASE(config_count_lock, CONFIG_COUNT_LOCK);
    }

    static constexpr const char *DEFAULT_NAME = "default";

    // --- The configuration in force (library) ---
    // Null until the first successful reading; then the same object for the
    // life of the process, updated by every re-read.
    static ZvCluster *this_cluster;
    static std::atomic<int> global_config_count;
    static CategoryFlag_t *categories;

    // The stanza of that name and type (ZV_UserType, ZV_GroupType,
    // ZV_ClassType, ZV_MachineType, ZV_MClusterType), referenced; or null.
    static ZvConfig *find_stanza(const char *stanza_name, ZV_Type type);
    // The same, or else the stanza "default" of the type. The reading
    // supplies a "default" user, group and class stanza when the file has
    // none, so these three types always answer.
    static ZvConfig *get_stanza(const char *stanza_name, ZV_Type type);

    // The master configuration file: ZORVA_MASTER_CONFIG when it is set and
    // not empty, else "/etc/Zorva.cfg".
    static string master_file_path();
    // Reads the master file and the global configuration it names, and puts
    // the result in force as a new generation. 0 on success; -1 when a file
    // cannot be read or is refused, which is logged and leaves the
    // configuration in force unchanged.
    static int read_config();
    static int read_config(const char *master_file);
    // The master file's values of the reading in force.
    static ZvMasterConfig master_config();

    // The machine registry's seam: called after each successful reading,
    // with no library lock held, with every machine stanza in name order and
    // the new generation. The registry creates or updates its machine
    // objects from the stanzas and gives them the generation; machines it
    // does not update stop being current.
    typedef void (*MachineObserver)(SimpleVector<ZvMachineStanza *> &machines, int generation);
    static void set_machine_observer(MachineObserver observer);

    // Installs the creators of every configuration class with the context
    // factory, so that stanzas and records can be read from a stream.
    static void add_context_allocators();

    // Logs how many stanzas of each type are in force (DBG_DETAIL).
    static void print_CM_btree_info();

    // --- Names registered with the configuration, by object type ---
    // Machines register their features (ZV_FeatureType) here. Names are only
    // added, for the life of the process; a re-read keeps them. The registry
    // has its own lock, innermost like the stanza table's.
    // Registers each text of list (a string array) not yet known for type;
    // the number of names added. Anything but a string array adds nothing.
    static int add_stringlist(Element *list, ZV_Type type);
    // Appends the texts of list (a string array) to to; nothing else.
    static void insert_stringlist(Element *list, Vector<string> &to);
    // The names registered for type, in the order of first registration.
    static Vector<string> get_stringlist(ZV_Type type);

protected:
    static constexpr const char *CONFIG_COUNT_LOCK = "config_count_lock";

    // Referenced records; filled on this_cluster only.
    SimpleVector<ZvMCluster *> mcluster_vector;

private:
    Semaphore config_count_lock;
    // State below is protected by config_count_lock.
    int config_count;
};
