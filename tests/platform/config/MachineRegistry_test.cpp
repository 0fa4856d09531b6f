// The registry as the configuration's machine observer: every stanza makes
// or updates its machine, which takes the stanza's values and generation.
#include <gtest/gtest.h>

#include "lib/config/Machine.h"
#include "lib/config/ZvMachine.h"
#include "lib/config/ZvMachineStanza.h"

namespace {

ZvMachineStanza *stanza(const char *name, const char *super_node) {
    ZvMachineStanza *s = new ZvMachineStanza;
    s->init(string(name));
    s->addStatement("SUPER_NODE", super_node, "test", 1);
    s->get_ref("test");
    return s;
}

ZvMachine *machine(const char *name) {
    return static_cast<ZvMachine *>(Machine::find_machine(name, 0));
}

}  // namespace

TEST(MachineRegistry, StanzasMakeAndUpdateMachines) {
    int generation = ZvConfig::global_config_count;
    SimpleVector<ZvMachineStanza *> first;
    first.insert(stanza("cfg-a", "3"));
    first.insert(stanza("cfg-b", "4"));
    Machine::configure_machines(first, generation);

    ASSERT_NE(machine("cfg-a"), nullptr);
    ASSERT_NE(machine("cfg-b"), nullptr);
    EXPECT_EQ(machine("cfg-a")->get_super_node(), 3);
    EXPECT_TRUE(machine("cfg-a")->isCurrent());
    EXPECT_EQ(machine("cfg-a")->display_ref(), 1);  // the registry's only

    // A later reading names only cfg-a, with a new value.
    ZvConfig::global_config_count = generation + 1;
    SimpleVector<ZvMachineStanza *> second;
    second.insert(stanza("cfg-a", "5"));
    ZvMachine *a = machine("cfg-a");
    Machine::configure_machines(second, generation + 1);
    EXPECT_EQ(machine("cfg-a"), a);
    EXPECT_EQ(a->get_super_node(), 5);
    EXPECT_TRUE(a->changeBits().isChanged(ZV_VarSuperNode));
    EXPECT_TRUE(a->isCurrent());
    EXPECT_FALSE(machine("cfg-b")->isCurrent());
    ZvConfig::global_config_count = generation;

    for (SimpleVector<ZvMachineStanza *> *v : {&first, &second})
        for (int i = 0; i < v->size(); i++) (*v)[i]->rel_ref("test");
}
