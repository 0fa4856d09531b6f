// The machine's setters and their change bits, its lists, its heartbeat
// lines and its re-initialisation.
#include "lib/config/ZvMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/fwork/Printer.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/util/Expression.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/TestConfig.h"

namespace {

struct SetterCase {
    const char *name;
    ZV_Specification spec;
    std::function<void(ZvMachine &)> set_stored;  // the value a new machine holds
    std::function<void(ZvMachine &)> set_other;
};

const SetterCase SETTERS[] = {
    {"startd_configtime", ZV_VarStartdConfigTime, [](ZvMachine &m) { m.set_startd_configtime(0); },
     [](ZvMachine &m) { m.set_startd_configtime(7); }},
    {"pages_scanned", ZV_VarPagesScanned, [](ZvMachine &m) { m.set_pages_scanned(0); },
     [](ZvMachine &m) { m.set_pages_scanned(1L << 40); }},
    {"pages_paged_out", ZV_VarPagesPagedOut, [](ZvMachine &m) { m.set_pages_paged_out(0); },
     [](ZvMachine &m) { m.set_pages_paged_out(3); }},
    {"pages_paged_in", ZV_VarPagesPagedIn, [](ZvMachine &m) { m.set_pages_paged_in(0); },
     [](ZvMachine &m) { m.set_pages_paged_in(3); }},
    {"pages_freed", ZV_VarPagesFreed, [](ZvMachine &m) { m.set_pages_freed(0); },
     [](ZvMachine &m) { m.set_pages_freed(3); }},
    {"sector", ZV_VarSector, [](ZvMachine &m) { m.set_sector(-1); },
     [](ZvMachine &m) { m.set_sector(2); }},
    {"shuffle_exchange_segment", ZV_VarShuffleExchangeSegment,
     [](ZvMachine &m) { m.set_shuffle_exchange_segment(-1); },
     [](ZvMachine &m) { m.set_shuffle_exchange_segment(0); }},
    {"super_segment", ZV_VarSuperSegment, [](ZvMachine &m) { m.set_super_segment(-1); },
     [](ZvMachine &m) { m.set_super_segment(4); }},
    {"super_node", ZV_VarSuperNode, [](ZvMachine &m) { m.set_super_node(-1); },
     [](ZvMachine &m) { m.set_super_node(4); }},
    {"master_node_exclusive", ZV_VarMasterNodeExclusive,
     [](ZvMachine &m) { m.set_master_node_exclusive(0); },
     [](ZvMachine &m) { m.set_master_node_exclusive(1); }},
    {"large_page_free", ZV_VarLargePageFree, [](ZvMachine &m) { m.set_large_page_free(0); },
     [](ZvMachine &m) { m.set_large_page_free(9); }},
    {"free_real_memory", ZV_VarFreeRealMemory, [](ZvMachine &m) { m.set_free_real_memory(0); },
     [](ZvMachine &m) { m.set_free_real_memory(9); }},
    {"disk", ZV_VarDisk, [](ZvMachine &m) { m.set_disk(0); }, [](ZvMachine &m) { m.set_disk(9); }},
    {"swap_space", ZV_VarSwapSpace, [](ZvMachine &m) { m.set_swap_space(0); },
     [](ZvMachine &m) { m.set_swap_space(1L << 33); }},
    {"custom_metric", ZV_VarCustomMetric, [](ZvMachine &m) { m.set_custom_metric(0); },
     [](ZvMachine &m) { m.set_custom_metric(-9); }},
    {"startd_running", ZV_VarStartdRunning, [](ZvMachine &m) { m.set_startd_running(0); },
     [](ZvMachine &m) { m.set_startd_running(1); }},
    {"startd_enteredstate", ZV_VarStartdEnteredCurrentState,
     [](ZvMachine &m) { m.set_startd_enteredstate(0); },
     [](ZvMachine &m) { m.set_startd_enteredstate(5); }},
    {"startd_microsec_time", ZV_VarStartdMicroSecTime,
     [](ZvMachine &m) { m.set_startd_microsec_time(0); },
     [](ZvMachine &m) { m.set_startd_microsec_time(5); }},
    {"hierarchical_level_delay", ZV_VarMachineLevelDelay,
     [](ZvMachine &m) { m.set_hierarchical_level_delay(-5.0); },
     [](ZvMachine &m) { m.set_hierarchical_level_delay(0.5); }},
    {"tmp", ZV_VarMachineTmp, [](ZvMachine &m) { m.set_tmp(0); },
     [](ZvMachine &m) { m.set_tmp(9); }},
    {"keyboard_idle", ZV_VarKeyboardIdle, [](ZvMachine &m) { m.set_keyboard_idle(0); },
     [](ZvMachine &m) { m.set_keyboard_idle(60); }},
    {"load_average", ZV_VarLoadAverage, [](ZvMachine &m) { m.set_load_average(0.0); },
     [](ZvMachine &m) { m.set_load_average(1.25); }},
    {"opsys", ZV_VarOpSys, [](ZvMachine &m) { m.set_opsys(string("")); },
     [](ZvMachine &m) { m.set_opsys(string("Linux")); }},
    {"architecture", ZV_VarArchitecture, [](ZvMachine &m) { m.set_architecture(string("")); },
     [](ZvMachine &m) { m.set_architecture(string("x86_64")); }},
    {"startd_state", ZV_VarStartdState, [](ZvMachine &m) { m.set_startd_state(string("")); },
     [](ZvMachine &m) { m.set_startd_state(string("Idle")); }},
};

int changedCount(ZvMachine &m) {
    int n = 0;
    for (int b = 0; b < m.changeBits()._changebits.size(); b++)
        n += m.changeBits().isChanged(m.changeBits().specification(b)) ? 1 : 0;
    return n;
}

Element *texts(std::initializer_list<const char *> items) {
    SimpleVector<string> v;
    for (const char *t : items) v.insert(string(t));
    return Element::allocate_array(ZV_StringType, v);
}

}  // namespace

// Each setter: its stored value leaves every bit clear; another value sets
// its own bit and no other; the same value again changes nothing more.
TEST(ZvMachine, SettersMarkTheirBitOnlyOnChange) {
    for (const SetterCase &c : SETTERS) {
        ZvMachine m("bits");
        c.set_stored(m);
        EXPECT_EQ(changedCount(m), 0) << c.name;
        c.set_other(m);
        EXPECT_TRUE(m.changeBits().isChanged(c.spec)) << c.name;
        EXPECT_EQ(changedCount(m), 1) << c.name;
        m.changeBits().resetAllChangeBits();
        c.set_other(m);
        EXPECT_EQ(changedCount(m), 0) << c.name;
    }
}

TEST(ZvMachine, NegativeLevelDelayIsStoredAsNone) {
    ZvMachine m("delay");
    m.set_hierarchical_level_delay(2.0);
    m.set_hierarchical_level_delay(-5.0);
    EXPECT_EQ(m.get_hierarchical_level_delay(), 0.0);
    m.changeBits().resetAllChangeBits();
    m.set_hierarchical_level_delay(-1.0);
    EXPECT_FALSE(m.changeBits().isChanged(ZV_VarMachineLevelDelay));
}

bool registeredFeature(const char *name) {
    return ZvConfig::get_stringlist(ZV_FeatureType).find(string(name)) != 0;
}

TEST(ZvMachine, FeatureListIsMarkedOnEveryCall) {
    ZvMachine m("features");
    Element *list = texts({"gpu", "fast"});
    m.set_feature_list(list);
    list->deallocate();
    ASSERT_EQ(m.get_feature_list().size(), 2);
    EXPECT_TRUE(m.get_feature_list()[1] == "fast");
    EXPECT_TRUE(m.changeBits().isChanged(ZV_VarFeatureList));
    EXPECT_TRUE(registeredFeature("gpu"));
    EXPECT_TRUE(registeredFeature("fast"));
    EXPECT_FALSE(ZvConfig::get_stringlist(ZV_MachineType).find(string("fast")));

    m.changeBits().resetAllChangeBits();
    m.set_feature_list(nullptr);
    EXPECT_EQ(m.get_feature_list().size(), 0);
    EXPECT_TRUE(m.changeBits().isChanged(ZV_VarFeatureList));
}

// The stanza's features reach the machine and the registry; a re-read that
// keeps them marks nothing, one that drops them empties the list.
TEST(ZvMachine, StanzaFeaturesAreSetWhenTheyChange) {
    ASSERT_EQ(readTestConfiguration("machine f1 {\n  FEATURE = bigmem, Stanza_GPU\n}\n"), 0);
    ZvMachine m("f1");
    m.init(string("f1"));
    ASSERT_EQ(m.get_feature_list().size(), 2);
    EXPECT_TRUE(m.get_feature_list()[0] == "bigmem");
    EXPECT_TRUE(m.get_feature_list()[1] == "Stanza_GPU");
    EXPECT_TRUE(m.changeBits().isChanged(ZV_VarFeatureList));
    EXPECT_TRUE(registeredFeature("Stanza_GPU"));

    m.changeBits().resetAllChangeBits();
    m.init(string("f1"));
    EXPECT_FALSE(m.changeBits().isChanged(ZV_VarFeatureList));

    ASSERT_EQ(readTestConfiguration("machine f1 {\n}\n"), 0);
    m.init(string("f1"));
    EXPECT_EQ(m.get_feature_list().size(), 0);
    EXPECT_TRUE(m.changeBits().isChanged(ZV_VarFeatureList));
    // Registered names stay for the life of the process.
    EXPECT_TRUE(registeredFeature("bigmem"));
}

// A machine works until told otherwise; the same state twice keeps the
// previous one of the first report.
TEST(ZvMachine, PowerFlagsKeepThePreviousStateOfTheLastChange) {
    ZvMachine m("power");
    EXPECT_EQ(m.PowerFlags(), PowerWorking);
    m.PowerFlags(PowerStateW2S);
    m.PowerFlags(PowerAutoS3);
    EXPECT_EQ(m.PowerFlags(), PowerAutoS3);
    EXPECT_EQ(m.previousPowerFlags(), PowerStateW2S);
    m.PowerFlags(PowerAutoS3);
    EXPECT_EQ(m.previousPowerFlags(), PowerStateW2S);
}

TEST(ZvMachine, StepListChangesMarkNothing) {
    ZvMachine m("steps");
    Element *first = texts({"s1", "s2"});
    Element *more = texts({"s3"});
    m.set_step_list(first);
    m.set_step_list(first);  // replaces, does not append
    m.append_step_list(more);
    m.append_step(string("s4"));
    first->deallocate();
    more->deallocate();
    ASSERT_EQ(m.get_step_list().size(), 4);
    EXPECT_TRUE(m.get_step_list()[3] == "s4");
    m.set_step_list(nullptr);
    EXPECT_EQ(m.get_step_list().size(), 0);
    EXPECT_EQ(changedCount(m), 0);
}

TEST(ZvMachine, HeartbeatLinesFollowThePrintersSwitch) {
    ZvMachine m("hb1");
    for (bool on : {false, true}) {
        LogCapture log(DBG_DETAIL | DBG_ADAPTER);
        log->heartbeatOutput = on;
        m.setMachineHeartbeatStatusValue(HB_DOWN);
        EXPECT_EQ(m.machineHeartbeatStatusValue(), HB_DOWN);
        auto lines = log->lines();
        ASSERT_EQ(lines.size(), on ? 2u : 0u);
        if (!on) continue;
        EXPECT_NE(lines[0].find(": hb1 heartbeat state is set to  2\n"), std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find("HB: "), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find(": hb1 heartbeat state is 2\n"), std::string::npos) << lines[1];
    }
}

namespace {

class InitCounting : public ZvMachine {
public:
    explicit InitCounting(int defaults) : ZvMachine("reinit"), defaults_ready(defaults) {}
    int default_is_initialized() override { return defaults_ready; }
    void init(const string &n) override {
        inits++;
        init_name = n.c_str();
    }
    int defaults_ready;
    int inits = 0;
    std::string init_name;
};

}  // namespace

TEST(ZvMachine, ReInitRunsInitOnlyWithDefaults) {
    InitCounting without(0);
    EXPECT_EQ(without.reInit(), 0);
    EXPECT_EQ(without.inits, 0);
    InitCounting with(1);
    EXPECT_EQ(with.reInit(), 1);
    EXPECT_EQ(with.inits, 1);
    EXPECT_EQ(with.init_name, "reinit");
}

namespace part2 {

namespace {

Element *texts(std::initializer_list<const char *> items) {
    SimpleVector<string> v;
    for (const char *t : items) v.insert(string(t));
    return Element::allocate_array(ZV_StringType, v);
}

}  // namespace

TEST(ZvMachineRoute, RoundTripThroughAMemoryStream) {
    ZvMachine m("node7.example.org");
    m.set_startd_configtime(11);
    m.set_pages_scanned(1L << 40);
    m.set_sector(3);
    m.set_super_node(2);
    m.set_free_real_memory(4096);
    m.set_swap_space(1L << 33);
    m.set_hierarchical_level_delay(1.5);
    m.set_load_average(0.75);
    m.set_opsys(string("Linux"));
    m.set_architecture(string("x86_64"));
    m.set_startd_state(string("Running"));
    Element *features = texts({"gpu", "ib"});
    Element *steps = texts({"node7.1.0"});
    m.set_feature_list(features);
    m.set_step_list(steps);
    features->deallocate();
    steps->deallocate();
    m.get_reservation_list().insert(string("res.1"));

    MemoryStream s;
    ASSERT_TRUE(Element::route(s, &m));
    s.rewind();
    ZvMachine back;
    Element *e = &back;
    ASSERT_TRUE(Element::route_decode(s, e));

    EXPECT_STREQ(back.name(), "node7.example.org");
    EXPECT_EQ(back.get_startd_configtime(), 11);
    EXPECT_EQ(back.get_pages_scanned(), 1L << 40);
    EXPECT_EQ(back.get_sector(), 3);
    EXPECT_EQ(back.get_super_node(), 2);
    EXPECT_EQ(back.get_super_segment(), -1);
    EXPECT_EQ(back.get_free_real_memory(), 4096);
    EXPECT_EQ(back.get_swap_space(), 1L << 33);
    EXPECT_EQ(back.get_hierarchical_level_delay(), 1.5);
    EXPECT_EQ(back.get_load_average(), 0.75);
    EXPECT_TRUE(back.get_opsys() == "Linux");
    EXPECT_TRUE(back.get_architecture() == "x86_64");
    EXPECT_TRUE(back.get_startd_state() == "Running");
    ASSERT_EQ(back.get_feature_list().size(), 2);
    EXPECT_TRUE(back.get_feature_list()[1] == "ib");
    ASSERT_EQ(back.get_step_list().size(), 1);
    EXPECT_TRUE(back.get_step_list()[0] == "node7.1.0");
    ASSERT_EQ(back.get_reservation_list().size(), 1);
    EXPECT_TRUE(back.get_reservation_list()[0] == "res.1");
}

TEST(ZvMachineRoute, NamedMachineTakesOnlyItsOwnName) {
    for (const char *name : {"node8", "node9"}) {
        ZvMachine from(name);
        MemoryStream s;
        ASSERT_TRUE(Element::route(s, &from));
        s.rewind();
        ZvMachine into("node8.example.org");
        Element *e = &into;
        EXPECT_EQ(Element::route_decode(s, e) != 0, std::string(name) == "node8") << name;
        EXPECT_STREQ(into.name(), "node8.example.org");
    }
}

}  // namespace part2

// The names START, MACHPRIO and requirements read, in any case; a name the
// machine does not have is left to the other contexts.
TEST(ZvMachine, VariablesByNameForExpressions) {
    ZvMachine m("n1");
    m.set_load_average(1.5);
    m.set_disk(7000);
    m.set_swap_space(1L << 33);
    const struct {
        const char *name;
        bool answers;
        ZV_Type type;
        double value;
    } cases[] = {
        {"LoadAvg", true, ZV_FloatType, 1.5}, {"loadavg", true, ZV_FloatType, 1.5},
        {"Disk", true, ZV_Int64Type, 7000},   {"SWAPSPACE", true, ZV_Int64Type, 8589934592.0},
        {"Cpus", true, ZV_IntegerType, 0},    {"Memory", false, ZV_IntegerType, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Element *el = m.fetch(c.name);
        if (!c.answers) {
            EXPECT_EQ(el, nullptr);
            continue;
        }
        ASSERT_NE(el, nullptr);
        EXPECT_EQ(el->type(), c.type);
        double got = c.type == ZV_FloatType   ? el->to_float()
                     : c.type == ZV_Int64Type ? static_cast<double>(el->to_int64())
                                              : el->to_int();
        EXPECT_EQ(got, c.value);
        el->deallocate();
    }
    EXPR *start = scan("START = Disk > 6000 && SwapSpace > 8589934591 && LoadAvg < 2");
    int value = 0;
    EXPECT_EQ(evaluate_bool(start, &m, nullptr, value), 0);
    EXPECT_EQ(value, 1);
    free_expr(start);
}
