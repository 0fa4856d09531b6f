// The per-cluster attribute of a scale-across step: made by the creator the
// tool installs, read and written with its machine status set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/zvq/ZvClusterAttribute.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ContextFactory.h"

namespace {

class ClusterAttributeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerClusterAttributeCreator(); }

    // The machines of the attribute as "name:STATE:messages", in order.
    static std::vector<std::string> machines(ZvClusterAttribute &a) {
        std::vector<std::string> out;
        ZvClusterAttribute::cursor_t c = nullptr;
        for (ZvMachine *m = a.getFirstMachine(c); m != nullptr; m = a.getNextMachine(c)) {
            Status *st = a.machineStatus(m);
            std::string line = std::string(m->name()) + ":" + (st ? st->stateName() : "none") + ":";
            for (int i = 0; st != nullptr && i < st->messages().size(); i++)
                line += st->messages()[i].c_str();
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(ClusterAttributeTest, TheCreatorMakesAnEmptyAttributeThatLocates) {
    Context *made = Context::allocate_context(ZV_ClusterAttributeType);
    ZvClusterAttribute *a = dynamic_cast<ZvClusterAttribute *>(made);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->machines().size(), 0);
    EXPECT_EQ(a->machines().locate, 1);
    ZvMachine stranger("stranger");
    EXPECT_EQ(a->machineStatus(&stranger), nullptr);
    delete a;
}

TEST_F(ClusterAttributeTest, TravelsWithItsMachinesInBothForms) {
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "full");
        std::vector<char> buffer(1 << 16);
        {
            ZvClusterAttribute sent;
            sent.machines().locate = 0;  // the tool makes machines it does not know
            for (const char *name : {"c1n1", "c1n2"}) {
                ZvClusterAttribute::cursor_t c = nullptr;
                sent.machines().insert_last(new ZvMachine(name), c);
                Status *st = sent.machines().attribute(c);
                st->state(STATE_RUNNING);
                st->messages().insert(string(name));
            }
            datum d{buffer.data(), static_cast<int>(buffer.size())};
            ZvStream s(d, XDR_ENCODE);
            ASSERT_EQ(fast ? sent.routeFastPath(s) : Element::route(s, &sent), 1);
        }
        datum d{buffer.data(), static_cast<int>(buffer.size())};
        ZvStream s(d, XDR_DECODE);
        ZvClusterAttribute *received = nullptr;
        if (fast) {
            received = new ZvClusterAttribute;
            ASSERT_EQ(received->routeFastPath(s), 1);
        } else {
            Element *e = nullptr;  // made from its type, as a reply brings it
            ASSERT_EQ(Element::route_decode(s, e), 1);
            received = dynamic_cast<ZvClusterAttribute *>(e);
            ASSERT_NE(received, nullptr);
        }
        EXPECT_EQ(machines(*received),
                  (std::vector<std::string>{"c1n1:RUNNING:c1n1", "c1n2:RUNNING:c1n2"}));
        delete received;
    }
}

}  // namespace
