// A machine through its stream form: everything it carries comes back, and
// a named machine refuses another machine's name.
#include <gtest/gtest.h>

#include "lib/config/ZvMachine.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/support/MemoryStream.h"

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
