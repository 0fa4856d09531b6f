/*
 * Tests how a reading replaces the configuration in force, how stanzas and substanzas are found,
 * and how the generation count marks objects of earlier readings as stale. The first tests use
 * bare ZvConfig objects and the static name lists. The ConfigInForce fixture reads a data file
 * before each of its tests, with an observer noting the machines, while ReadingFolder writes files
 * of its own to check warnings. The configuration and the count are static and outlive a test, so
 * a count changed by hand is put back, and stanzas that were looked up are released.
 */
#include "lib/config/ZvConfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/config/ZvClass.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachineStanza.h"
#include "lib/config/ZvUser.h"
#include "lib/fwork/Debug.h"
#include "lib/sdo/Element.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(ZvConfig, InUseOnlyWhenReferencedMoreThanOnce) {
    ZvConfig *c = new ZvConfig;
    c->get_ref("test");
    // A single reference, the holder's own, does not count as use; the second one does.
    EXPECT_FALSE(c->inUse());
    c->get_ref("test");
    EXPECT_TRUE(c->inUse());
    c->rel_ref("test");
    c->rel_ref("test");
}

// The generation test: an object of an earlier reading is no longer current.
TEST(ZvConfig, CurrentWhileItsGenerationIsInForce) {
    ZvConfig c;
    EXPECT_TRUE(c.isCurrent());
    int in_force = ZvConfig::global_config_count;
    // Raising the count stands for a new reading without doing one: the object keeps its old
    // number and so turns stale until setConfigCount stamps it with the new one.
    ZvConfig::global_config_count = in_force + 1;
    EXPECT_FALSE(c.isCurrent());
    c.setConfigCount(in_force + 1);
    EXPECT_TRUE(c.isCurrent());
    EXPECT_EQ(c.getConfigCount(), in_force + 1);
    // The count is shared by the whole process; left raised, it would make the objects already
    // loaded look stale.
    ZvConfig::global_config_count = in_force;
}

TEST(ZvConfig, GenerationIsReadUnderTheTracedCountLock) {
    ZvConfig c;
    LogCapture log(DBG_LOCKING);
    // Called only for its lock trace; the answer does not matter here.
    c.isCurrent();
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string &l : lines)
        EXPECT_NE(l.find("config_count_lock"), std::string::npos) << l;
}

// Builds a string array element from the given texts. The caller owns it and gives it back with
// deallocate.
Element *textArray(std::initializer_list<const char *> items) {
    SimpleVector<string> v;
    for (const char *t : items) v.insert(string(t));
    return Element::allocate_array(ZV_StringType, v);
}

std::vector<std::string> registered(ZV_Type type) {
    Vector<string> names = ZvConfig::get_stringlist(type);
    std::vector<std::string> out;
    for (int i = 0; i < names.size(); i++) out.push_back(names[i].c_str());
    return out;
}

// Each name once per type, in the order first given; only a string array
// registers anything, and insert_stringlist copies what it is given.
TEST(ZvConfig, StringListsRegisterEachNameOncePerType) {
    // The rows build on each other, so their order matters. The first adds gpu and ib and skips
    // the repeated gpu, giving 2; the second finds ib already there and adds only big, giving 1.
    // The counts also presume that nothing was registered for these types earlier in the process.
    struct Case {
        Element *list;
        ZV_Type type;
        int added;
    } cases[] = {
        {textArray({"gpu", "ib", "gpu"}), ZV_FeatureType, 2},
        {textArray({"ib", "big"}), ZV_FeatureType, 1},
        {textArray({"GPU"}), ZV_FeatureType, 1},  // names are exact
        {textArray({"gpu"}), ZV_GroupType, 1},    // another type, another list
        {Element::allocate_int(3), ZV_FeatureType, 0},
        {nullptr, ZV_FeatureType, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ZvConfig::add_stringlist(c.list, c.type), c.added);
        if (c.list != nullptr) c.list->deallocate();
    }
    EXPECT_EQ(registered(ZV_FeatureType), (std::vector<std::string>{"gpu", "ib", "big", "GPU"}));
    EXPECT_EQ(registered(ZV_GroupType), (std::vector<std::string>{"gpu"}));
    EXPECT_TRUE(registered(ZV_UserType).empty());

    Vector<string> to;
    to.insert(string("kept"));
    Element *list = textArray({"a", "a"});
    // Unlike add_stringlist, this appends without looking for duplicates: "kept" and two times "a"
    // make 3. The integer element below adds nothing, so the size stays 3.
    ZvConfig::insert_stringlist(list, to);
    list->deallocate();
    Element *number = Element::allocate_int(1);
    ZvConfig::insert_stringlist(number, to);
    number->deallocate();
    ASSERT_EQ(to.size(), 3);
    // The list was deallocated before this read, so the vector must hold strings of its own.
    EXPECT_TRUE(to[2] == "a");
}

TEST(ZvConfig, SubstanzaFallbackNeedsASubstanza) {
    ZvConfig c;
    EXPECT_EQ(c.get_substanza("alice", ZV_ClassUserType), nullptr);
    EXPECT_EQ(c.select_substanza_list(ZV_ClassUserType), nullptr);
}

}  // namespace

namespace part2 {

namespace {

// Finds a test data file from the place of this source. For
// /src/tests/lib/config/ZvConfig_test.cpp the path is cut before the last "/lib/config/", which
// leaves /src/tests, and /data/config/ with the name is added.
std::string dataFile(const char *name) {
    // A compiler cache may name the source relative to the build folder.
    std::string here = __FILE__;
    // ZV_TEST_BINARY_DIR has to be set when the path is relative, because the result of getenv
    // goes straight into a std::string.
    if (here.front() != '/') here = std::string(std::getenv("ZV_TEST_BINARY_DIR")) + "/" + here;
    return here.substr(0, here.rfind("/lib/config/")) + "/data/config/" + name;
}

// What the machine registry would be told.
std::vector<std::string> observed_machines;
int observed_generation = -1;

// Keeps only the latest reading: the names are cleared first, so a machine dropped from the file
// does not linger from the reading before.
void observe(SimpleVector<ZvMachineStanza *> &machines, int generation) {
    observed_machines.clear();
    for (int i = 0; i < machines.size(); i++)
        observed_machines.push_back(machines[i]->getMyName().c_str());
    observed_generation = generation;
}

class ConfigInForce : public ::testing::Test {
protected:
    void SetUp() override {
        // The observer has to be in place before the reading, or the machines of that reading
        // would go unnoticed. Reading here again also undoes what an earlier test loaded, such as
        // the changed file without node2.
        ZvConfig::set_machine_observer(observe);
        ASSERT_EQ(ZvConfig::read_config(dataFile("Zorva.cfg").c_str()), 0);
    }
    // Only the observer is withdrawn; the configuration stays in force after the test.
    void TearDown() override { ZvConfig::set_machine_observer(nullptr); }

    // The stanza's value through get, released again.
    template <class T, class Get>
    static int valueOf(ZvConfig *s, Get get) {
        // ASSERT_NE cannot be used in a function that returns a value, so a missing stanza is
        // reported here and -99, which no test expects, is returned. The cast below is unchecked:
        // T has to be the class of the stanza looked up.
        EXPECT_NE(s, nullptr);
        if (s == nullptr) return -99;
        // The value is read before the release, since this reference may be what keeps the stanza
        // alive.
        int v = (static_cast<T *>(s)->*get)();
        s->rel_ref("test");
        return v;
    }
};

TEST_F(ConfigInForce, TwoMachinesDefaultUserAndClassSubstanzaLoad) {
    EXPECT_EQ(observed_machines, (std::vector<std::string>{"node1", "node2"}));
    EXPECT_EQ(observed_generation, ZvConfig::global_config_count.load());

    ZvMachineStanza *node1 =
        static_cast<ZvMachineStanza *>(ZvConfig::find_stanza("node1", ZV_MachineType));
    ASSERT_NE(node1, nullptr);
    EXPECT_EQ(node1->get_max_jobs_scheduled(), 4);
    EXPECT_EQ(node1->get_super_node(), 1);
    EXPECT_EQ(node1->get_sector(), -1);
    node1->rel_ref("test");
    EXPECT_EQ(valueOf<ZvMachineStanza>(ZvConfig::find_stanza("node2", ZV_MachineType),
                                       &ZvMachineStanza::get_master_node_exclusive),
              1);

    ZvCluster *c = ZvConfig::this_cluster;
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isBackfill());
    EXPECT_FALSE(c->isApi());
    EXPECT_EQ(c->get_max_top_dogs(), 3);
    EXPECT_EQ(c->get_max_cm_cycle_delay(), 60);  // not configured
    EXPECT_STREQ(c->get_sysprio().c_str(), "0 - (QDate)");
    EXPECT_TRUE(c->get_machprio().empty());
    ZvResource *licenses = c->getResource("Licenses", 2);
    ASSERT_NE(licenses, nullptr);
    EXPECT_EQ(licenses->initial, 10);
    // The resource answers with the index it was asked for.
    EXPECT_EQ(licenses->mpl_id, 2);
    EXPECT_EQ(c->getResource("Disks", 0), nullptr);
}

// A name the file does not give falls back to "default"; a named stanza
// takes built-in defaults for what it leaves out.
TEST_F(ConfigInForce, StanzasFallBackToDefault) {
    // find_stanza knows only the names given in the file, while get_stanza goes on to "default":
    // bob gets the default's 2, and alice has 5 of her own.
    EXPECT_EQ(ZvConfig::find_stanza("bob", ZV_UserType), nullptr);
    EXPECT_EQ(
        valueOf<ZvUser>(ZvConfig::get_stanza("bob", ZV_UserType), &ZvUser::get_max_steps_running),
        2);
    EXPECT_EQ(
        valueOf<ZvUser>(ZvConfig::get_stanza("alice", ZV_UserType), &ZvUser::get_max_steps_running),
        5);
    EXPECT_EQ(
        valueOf<ZvUser>(ZvConfig::get_stanza("alice", ZV_UserType), &ZvUser::get_max_steps_queued),
        -1);
    // The file has no group stanza at all: the reading supplies "default".
    ZvConfig *g = ZvConfig::get_stanza("staff", ZV_GroupType);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->getMyName().c_str(), "default");
    g->rel_ref("test");
    // Machines have no default stanza.
    EXPECT_EQ(ZvConfig::get_stanza("node9", ZV_MachineType), nullptr);
}

TEST_F(ConfigInForce, ClassUserSubstanzaFallsBackToTheClassDefault) {
    ZvConfig *batch = ZvConfig::get_stanza("batch", ZV_ClassType);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(static_cast<ZvClass *>(batch)->get_max_steps_running(), 8);
    EXPECT_EQ(valueOf<ZvClassUser>(batch->get_substanza("alice", ZV_ClassUserType),
                                   &ZvClassUser::get_max_steps_queued),
              3);
    EXPECT_EQ(valueOf<ZvClassUser>(batch->get_substanza("bob", ZV_ClassUserType),
                                   &ZvClassUser::get_max_steps_queued),
              1);
    // The 1 above therefore came from the class's default substanza, not from an entry for bob.
    EXPECT_EQ(batch->find_substanza("bob", ZV_ClassUserType), nullptr);
    batch->rel_ref("test");

    // A class without substanzas gets a "default" one with built-in values.
    ZvConfig *shortc = ZvConfig::get_stanza("short", ZV_ClassType);
    ASSERT_NE(shortc, nullptr);
    EXPECT_EQ(valueOf<ZvClassUser>(shortc->get_substanza("alice", ZV_ClassUserType),
                                   &ZvClassUser::get_max_steps_queued),
              -1);
    shortc->rel_ref("test");
}

// The objects are looked up before the second reading and their references kept, so they can still
// be asked whether they are current after the configuration has let go of them.
TEST_F(ConfigInForce, ReReadingMakesRemovedObjectsStale) {
    ZvConfig *node1 = ZvConfig::find_stanza("node1", ZV_MachineType);
    ZvConfig *node2 = ZvConfig::find_stanza("node2", ZV_MachineType);
    ZvConfig *batch = ZvConfig::find_stanza("batch", ZV_ClassType);
    ZvMCluster *east = ZvConfig::this_cluster->getMCluster();
    ZvMCluster *west = ZvConfig::this_cluster->getMainCluster();
    ASSERT_TRUE(node1 && node2 && batch && east && west);
    EXPECT_TRUE(node2->isCurrent());
    // Up state is set by hand, not by the file, so finding it again after the reading shows that
    // the record was kept and not rebuilt.
    east->set_cluster_up(1);
    int before = ZvConfig::global_config_count;

    ASSERT_EQ(ZvConfig::read_config(dataFile("Zorva_changed.cfg").c_str()), 0);
    EXPECT_EQ(ZvConfig::global_config_count, before + 1);
    EXPECT_EQ(observed_machines, std::vector<std::string>{"node1"});
    EXPECT_FALSE(node2->isCurrent());
    EXPECT_EQ(ZvConfig::find_stanza("node2", ZV_MachineType), nullptr);
    // Stanzas are rebuilt by every reading; the cluster is kept and updated.
    EXPECT_FALSE(node1->isCurrent());
    EXPECT_FALSE(batch->isCurrent());
    EXPECT_TRUE(ZvConfig::this_cluster->isCurrent());
    EXPECT_EQ(ZvConfig::this_cluster->get_max_top_dogs(), 4);
    // A cluster that stays configured keeps its record and its up state;
    // the one that left is stale and no longer the main cluster.
    ZvMCluster *east_now = ZvConfig::this_cluster->getMCluster();
    // The same address, yet a second reference: both east and east_now are released below.
    EXPECT_EQ(east_now, east);
    EXPECT_TRUE(east->isCurrent());
    EXPECT_TRUE(east->get_cluster_up());
    EXPECT_FALSE(west->isCurrent());
    EXPECT_EQ(ZvConfig::this_cluster->getMainCluster(), nullptr);
    for (ZvConfig *o : std::vector<ZvConfig *>{node1, node2, batch, east, east_now, west})
        o->rel_ref("test");
}

TEST_F(ConfigInForce, ARefusedReadingLeavesTheConfigurationInForce) {
    // The count must not move on a failed reading, since a higher count would make the whole
    // configuration in force stale.
    int before = ZvConfig::global_config_count;
    LogCapture log(DBG_ALWAYS);
    EXPECT_EQ(ZvConfig::read_config(dataFile("no-such-master.cfg").c_str()), -1);
    EXPECT_EQ(ZvConfig::global_config_count, before);
    ZvConfig *node2 = ZvConfig::find_stanza("node2", ZV_MachineType);
    ASSERT_NE(node2, nullptr);
    EXPECT_TRUE(node2->isCurrent());
    node2->rel_ref("test");
}

TEST_F(ConfigInForce, MasterFileComesFromTheEnvironment) {
    setenv("ZORVA_MASTER_CONFIG", "/tmp/elsewhere.cfg", 1);
    EXPECT_STREQ(ZvConfig::master_file_path().c_str(), "/tmp/elsewhere.cfg");
    setenv("ZORVA_MASTER_CONFIG", "", 1);
    EXPECT_STREQ(ZvConfig::master_file_path().c_str(), "/etc/Zorva.cfg");
    // The environment belongs to the process, so the variable is removed for the tests that follow
    // as well.
    unsetenv("ZORVA_MASTER_CONFIG");
    EXPECT_STREQ(ZvConfig::master_file_path().c_str(), "/etc/Zorva.cfg");

    ZvMasterConfig m = ZvConfig::master_config();
    EXPECT_STREQ(m.userid.c_str(), "zorva");
    EXPECT_STREQ(m.groupid.c_str(), "zorva");
    EXPECT_STREQ(m.config.c_str(), "Zorva_config");
}

}  // namespace

// The files of one reading in a folder of their own.
class ReadingFolder {
public:
    ReadingFolder() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a string literal.
        char folder[] = "/tmp/zv-config-test-XXXXXX";
        dir = mkdtemp(folder) != nullptr ? folder : "";
        // The master file names the configuration file without a folder, and read() puts that file
        // beside it. The temporary stream closes at the end of the statement, so the text is on
        // disk before it is read.
        std::ofstream(dir + "/Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
    }
    ~ReadingFolder() {
        std::error_code ignored;
        // The form with an error code reports a failure without throwing one out of the
        // destructor.
        std::filesystem::remove_all(dir, ignored);
    }
    // Opening the file truncates it, so a further call replaces the text and acts as a re-read of
    // the same configuration.
    int read(const std::string &text) {
        std::ofstream(dir + "/Zorva_config") << text;
        return ZvConfig::read_config((dir + "/Zorva.cfg").c_str());
    }
    std::string at(int line) { return dir + "/Zorva_config, line " + std::to_string(line) + ": "; }

    std::string dir;
};

// Each warning of a reading shows once, for the cluster-wide values and for
// a cluster record that a re-read keeps, which takes the new values all the
// same; a warning of a value derived from several statements is not
// repeated for the statements after it.
TEST(ConfigReading, EachWarningShowsOnceAndAKeptRecordTakesTheNewValues) {
    // The folder outlives both passes, so the second pass re-reads a cluster east that already
    // exists. The log capture is made anew in each pass, which makes the count of 1 apply to a
    // single reading.
    ReadingFolder f;
    for (const char *allows : {"false", "true"}) {
        SCOPED_TRACE(allows);
        LogCapture log(DBG_ALWAYS);
        ASSERT_EQ(f.read(std::string("MAX_TOP_DOGS = x\nFLOATING_RESOURCES = bad\n"
                                     "MAX_CM_CYCLE_DELAY = 30\ncluster east {\n  LOCAL = true\n"
                                     "  CENTRAL_MANAGER_PORT = 0\n  ALLOW_SCALE_ACROSS_JOBS = ") +
                         allows + "\n}\n"),
                  0);
        const std::vector<std::string> warnings = {
            f.at(1) + "the value \"x\" of MAX_TOP_DOGS is not valid; the default 1 is used.\n",
            "FLOATING_RESOURCES: \"bad\" is not of the form name(amount); it is ignored.\n",
            f.at(6) +
                "the value \"0\" of CENTRAL_MANAGER_PORT is not valid; the default 9614 is "
                "used.\n",
        };
        for (const std::string &w : warnings) EXPECT_EQ(log->count(w), 1u) << w << log->text();
        EXPECT_EQ(ZvConfig::this_cluster->get_max_cm_cycle_delay(), 30);
        ZvMCluster *east = ZvConfig::this_cluster->getMCluster();
        ASSERT_NE(east, nullptr);
        // The value goes from false to true between the passes, so a kept record that ignored the
        // new text would fail in the second.
        EXPECT_EQ(east->get_allow_scale_across_jobs() != 0, std::string(allows) == "true");
        east->rel_ref("test");
    }
}

}  // namespace part2
