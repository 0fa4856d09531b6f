// The library's configuration in force: the stanza table, the reading that
// replaces it, and the class-wide values of ZvConfig.
#include "lib/config/ZvConfig.h"

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "lib/config/ConfigReader.h"
#include "lib/config/ZvClass.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvGroup.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachineStanza.h"
#include "lib/config/ZvUser.h"
#include "lib/fwork/Debug.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/ElementKinds.h"

// Keeps the configuration in force and replaces it as a whole. A reading goes from the master file
// to the global file and into a ConfigReader, and only when all of that succeeded does install
// run, so a failed reading leaves the former configuration in place. install updates the cluster
// and its surviving records in place, builds a new stanza map beside the old one and swaps the two
// under the table lock. Stanzas are reference counted: the table holds one reference, and a lookup
// hands another to its caller. The name registry has a lock of its own and is not touched by a
// reading.
ZvCluster *ZvConfig::this_cluster = nullptr;
// Generation of the configuration in force: 0 until the first successful reading, which makes it
// 1.
std::atomic<int> ZvConfig::global_config_count{0};

namespace {

CategoryFlag_t category_selector = static_cast<CategoryFlag_t>(0);

constexpr const char *TABLE_LOCK = "config stanza table";

using StanzaMap = std::map<std::pair<int, std::string>, ZvConfig *>;  // referenced

// The map owns one reference to each stanza in it, taken in install and dropped by releaseAll.
struct StanzaTable {
    Semaphore lock;
    // State below is protected by lock.
    StanzaMap stanzas;
    ZvMasterConfig master;
};

// Never destroyed: threads may still look stanzas up while the process ends.
StanzaTable &table() {
    static StanzaTable *t = new StanzaTable;
    return *t;
}

// Atomic because it is set and read without any lock.
std::atomic<ZvConfig::MachineObserver> machine_observer{nullptr};

constexpr const char *REGISTRY_LOCK = "config name registry";

struct NameRegistry {
    Semaphore lock;
    // State below is protected by lock.
    std::map<int, Vector<string> > names;
};

// Never destroyed, like the stanza table.
NameRegistry &registry() {
    static NameRegistry *r = new NameRegistry;
    return *r;
}

// The texts of a string array; false for anything else.
bool textsOf(Element *list, SimpleVector<string> &texts) {
    // The type test has to come first: the cast to ArrayElement is valid only for an array
    // element.
    return list != nullptr && list->type() == ZV_ArrayType &&
           static_cast<ArrayElement *>(list)->item_type() == ZV_StringType &&
           list->to_vector(texts) != 0;
}

void releaseAll(StanzaMap &stanzas, const char *label) {
    for (auto &entry : stanzas) entry.second->rel_ref(label);
    stanzas.clear();
}

// The record of that name among the cluster's records in force, or null.
ZvMCluster *recordNamed(ZvCluster *cluster, const string &record_name) {
    // The result is borrowed: no reference is taken for the caller.
    SimpleVector<ZvMCluster *> &records = cluster->getMClusterVector();
    for (int i = 0; i < records.size(); i++)
        if (records[i]->getMyName() == record_name) return records[i];
    return nullptr;
}

// Puts what reader read in force as generation gen. The caller holds the
// process's Configuration Lock for write, so the cluster and its records
// change in place; the stanza table is swapped under its own lock.
void install(ConfigReader &reader, const ZvMasterConfig &master, const char *path, int gen) {
    // The first reading creates the cluster object. Later ones refill the same object, so pointers
    // to this_cluster stay valid across readings.
    if (ZvConfig::this_cluster == nullptr) {
        ZvConfig::this_cluster = new ZvCluster;
        ZvConfig::this_cluster->get_ref("ZvConfig::this_cluster");
    }
    ZvCluster *cluster = ZvConfig::this_cluster;
    // The reading derived and checked the values already, with its warnings.
    cluster->takeOver(*reader.cluster());
    cluster->setConfigCount(gen);

    // A cluster that stays configured keeps its record, and so its up state.
    StanzaMap fresh;
    SimpleVector<ZvMCluster *> records(0, 5);
    ZvMCluster *local = nullptr;
    SimpleVector<ZvMachineStanza *> machines(0, 5);
    SimpleVector<ConfigStanza *> &read = reader.stanzas();
    for (int i = 0; i < read.size(); i++) {
        ConfigStanza *s = read[i];
        if (s->stanza_type() == ZV_MClusterType) {
            // With clusters A and B in force and a file that names A and C, A's existing record
            // takes over the new values, C comes in as the object just read, and B is left out of
            // records.
            ZvMCluster *kept = recordNamed(cluster, s->getMyName());
            if (kept != nullptr) kept->takeOver(*s);
            // This test must precede the switch of s to the kept record, since
            // reader.localCluster() points at the object that was read.
            if (s == reader.localCluster())
                local = kept != nullptr ? kept : static_cast<ZvMCluster *>(s);
            if (kept != nullptr) s = kept;
            records.insert(static_cast<ZvMCluster *>(s));
        }
        s->setConfigCount(gen);
        // Class-user substanzas are not reached by the loop over the reading, so they are stamped
        // with the generation here. A null list means there are none.
        SimpleVector<ZvConfig *> *subs = s->select_substanza_list(ZV_ClassUserType);
        for (int j = 0; subs != nullptr && j < subs->size(); j++) (*subs)[j]->setConfigCount(gen);
        if (s->stanza_type() == ZV_MachineType) {
            // A second reference, apart from the table's, keeps the machine stanza alive until the
            // observer has returned.
            s->get_ref("ZvConfig::read_config");
            machines.insert(static_cast<ZvMachineStanza *>(s));
        }
        s->get_ref("ZvConfig::read_config");
        fresh[{s->stanza_type(), s->getMyName().c_str()}] = s;
    }
    cluster->setMClusters(records, local);

    StanzaTable &t = table();
    // Stanzas, master values and generation change under one write lock, so a reader holding the
    // lock sees them all old or all new.
    ZV_LOCK_WRITE(t.lock, TABLE_LOCK);
    t.stanzas.swap(fresh);
    t.master = master;
    ZvConfig::global_config_count = gen;
    ZV_LOCK_RELEASE(t.lock, TABLE_LOCK);
    // After the swap fresh holds the former stanzas. They are released outside the lock, so that
    // no stanza destructor runs while the table is locked.
    releaseAll(fresh, "ZvConfig::read_config");
    dprintfx(DBG_DETAIL, "The configuration %s is in force as generation %d.\n", path, gen);

    // Loaded once, so the pointer tested is the pointer called even if another observer is set
    // meanwhile. The table lock is free by now, so an observer may look stanzas up.
    ZvConfig::MachineObserver observer = machine_observer;
    if (observer != nullptr) observer(machines, gen);
    for (int i = 0; i < machines.size(); i++) machines[i]->rel_ref("ZvConfig::read_config");
}

template <class T>
Context *create() {
    return new T;
}

}  // namespace

CategoryFlag_t *ZvConfig::categories = &category_selector;

// Returns null for a null or unknown name; otherwise the caller must drop the reference. It is
// taken before the lock is released, because a re-read could otherwise free the stanza in between.
ZvConfig *ZvConfig::find_stanza(const char *stanza_name, ZV_Type type) {
    if (stanza_name == nullptr) return nullptr;
    StanzaTable &t = table();
    ZV_LOCK_READ(t.lock, TABLE_LOCK);
    auto it = t.stanzas.find({type, stanza_name});
    ZvConfig *found = it != t.stanzas.end() ? it->second : nullptr;
    if (found != nullptr) found->get_ref("ZvConfig::find_stanza");
    ZV_LOCK_RELEASE(t.lock, TABLE_LOCK);
    return found;
}

// Falls back to the stanza DEFAULT_NAME of the same type, also for a null name. The result is
// still null if there is no such default, and a stanza found carries a reference for the caller to
// drop.
ZvConfig *ZvConfig::get_stanza(const char *stanza_name, ZV_Type type) {
    ZvConfig *s = find_stanza(stanza_name, type);
    return s != nullptr ? s : find_stanza(DEFAULT_NAME, type);
}

string ZvConfig::master_file_path() {
    // A set-user-id program takes no file from its caller.
    const char *named = secure_getenv("ZORVA_MASTER_CONFIG");
    // A variable set to nothing counts as not set.
    return string(named != nullptr && *named != '\0' ? named : "/etc/Zorva.cfg");
}

int ZvConfig::read_config() {
    return read_config(master_file_path().c_str());
}

// Returns 0 on success and -1 as soon as a step fails, before anything in force has changed.
int ZvConfig::read_config(const char *master_file) {
    ZvMasterConfig master;
    string path;
    if (ConfigReader::readMasterFile(master_file, master) != 0) return -1;
    if (ConfigReader::globalFilePath(master, path) != 0) return -1;
    ConfigReader reader;
    if (reader.readGlobalFile(path.c_str()) != 0) return -1;
    // At generation 4 this installs generation 5. The number is read here and stored in install,
    // so two readings must not overlap.
    install(reader, master, path.c_str(), global_config_count + 1);
    return 0;
}

ZvMasterConfig ZvConfig::master_config() {
    StanzaTable &t = table();
    ZV_LOCK_READ(t.lock, TABLE_LOCK);
    ZvMasterConfig copy = t.master;
    ZV_LOCK_RELEASE(t.lock, TABLE_LOCK);
    return copy;
}

void ZvConfig::set_machine_observer(MachineObserver observer) {
    machine_observer = observer;
}

void ZvConfig::add_context_allocators() {
    ContextFactory &f = context_factory();
    f.add_context_allocator(ZV_ConfigStringContainerType, create<ConfigStringContainer>);
    f.add_context_allocator(ZV_UserType, create<ZvUser>);
    f.add_context_allocator(ZV_GroupType, create<ZvGroup>);
    f.add_context_allocator(ZV_ClassType, create<ZvClass>);
    f.add_context_allocator(ZV_ClassUserType, create<ZvClassUser>);
    f.add_context_allocator(ZV_MachineStanzaType, create<ZvMachineStanza>);
    f.add_context_allocator(ZV_MClusterType, create<ZvMCluster>);
    f.add_context_allocator(ZV_ClusterType, create<ZvCluster>);
}

// Counts under the lock and prints after it, one line per stanza type: three classes and two users
// give two lines. Does nothing unless DBG_DETAIL is on.
void ZvConfig::print_CM_btree_info() {
    if (!dprintf_flag_is_set(DBG_DETAIL)) return;
    std::map<int, int> counts;
    StanzaTable &t = table();
    ZV_LOCK_READ(t.lock, TABLE_LOCK);
    for (auto &entry : t.stanzas) counts[entry.first.first]++;
    ZV_LOCK_RELEASE(t.lock, TABLE_LOCK);
    for (auto &c : counts)
        dprintfx(DBG_DETAIL, "Configuration: %d stanzas of type %s.\n", c.second,
                 type_to_string(c.first));
}

ZvConfig::~ZvConfig() {
    for (int i = 0; i < mcluster_vector.size(); i++)
        mcluster_vector[i]->rel_ref("ZvConfig::~ZvConfig()");
}

// Returns how many names were new for the type. With a known, the list a, b, b adds b once and
// returns 1; an element that is not a string array returns 0.
int ZvConfig::add_stringlist(Element *list, ZV_Type type) {
    SimpleVector<string> texts;
    if (!textsOf(list, texts)) return 0;
    NameRegistry &r = registry();
    int added = 0;
    ZV_LOCK_WRITE(r.lock, REGISTRY_LOCK);
    Vector<string> &known = r.names[type];
    for (int i = 0; i < texts.size(); i++) {
        if (known.find(texts[i])) continue;
        known.insert(texts[i]);
        added++;
    }
    ZV_LOCK_RELEASE(r.lock, REGISTRY_LOCK);
    return added;
}

// Unlike add_stringlist it keeps duplicates and takes no lock, so the caller answers for access to
// the target vector.
void ZvConfig::insert_stringlist(Element *list, Vector<string> &to) {
    SimpleVector<string> texts;
    if (!textsOf(list, texts)) return;
    for (int i = 0; i < texts.size(); i++) to.insert(texts[i]);
}

Vector<string> ZvConfig::get_stringlist(ZV_Type type) {
    NameRegistry &r = registry();
    ZV_LOCK_READ(r.lock, REGISTRY_LOCK);
    // Uses find, not the index operator, which would insert an entry for an unknown type while
    // only a read lock is held.
    auto it = r.names.find(type);
    Vector<string> names = it != r.names.end() ? it->second : Vector<string>();
    ZV_LOCK_RELEASE(r.lock, REGISTRY_LOCK);
    return names;
}
