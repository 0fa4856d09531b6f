// The attribute changes of a modification request: the class with its
// user and group rules and its re-queueing, the cluster option, and the
// Halvex keywords with their value checks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "lib/sdo/ZV_Specification.h"
#include "tests/cm/request/ModifyFixture.h"

namespace {

// Files a step, sends one attribute change for it through modify(), and then compares the reply
// with what the step now holds and, for the class and the cluster option, with the orders sent on.
// Refusals are checked for a stored state that did not move, accepted changes for their side
// effects as well as the new value. The class tests call classes() before ownStep(), so that the
// step is filed under the configuration the request is judged by. The table tests file a fresh
// step for each row, while the log and the recorded orders run on through the whole test.
class ModifyAttributesTest : public ModifyJobTest {
protected:
    // Steps of this process's user, in group staff, with the classes open
    // (priority 30, striping), nogroup (not for staff) and others (only for
    // someone, not for staff).
    void classes(bool admin) {
        // With admin false the ZORVA_ADMIN line is left out and the requester is judged as an
        // ordinary user. The class nogroup bars him by group alone, others by user and by group,
        // which lets a test see which of the two is reported.
        configure(std::string(admin ? "ZORVA_ADMIN = " + myName() + "\n" : "") +
                  "class open {\n  PRIORITY = 30\n  STRIPING_WITH_MINIMUM_NETWORKS = true\n"
                  "  user default {\n  }\n}\n"
                  "class nogroup {\n  EXCLUDE_GROUPS = staff\n  user default {\n  }\n}\n"
                  "class others {\n  INCLUDE_USERS = someone\n  EXCLUDE_GROUPS = staff\n"
                  "  user default {\n  }\n}\n");
    }
    cmStep *ownStep() {
        cmStep *s = filed(newJob(myName().c_str()), 0, 50, "ann");
        s->stepVars().insert(ZV_VarStepVarsGroup, Element::allocate_string("staff"));
        return s;
    }
    static const char *className(cmStep *s) {
        // A step without a class record yields an empty name, so a lost class shows up as a failed
        // comparison and not as a null dereference.
        return s->class_rec != nullptr ? s->class_rec->name : "";
    }
};

// On a class refusal the reply's ids carry the barred name, not the step id as the Halvex refusals
// do: nogroup gives -18 with "staff", others gives -17 with the user.
TEST_F(ModifyAttributesTest, AClassTheUserOrGroupMayNotUseIsRefusedWithTheirName) {
    classes(false);
    struct Row {
        const char *to;
        int code;
        std::string who;
    } rows[] = {
        {"nogroup", -18, "staff"},
        // Both fail: the user is reported.
        {"others", -17, myName()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.to);
        cmStep *s = ownStep();
        Record p = request(JOB_CLASS, s->id(), row.to);
        ModifyReply r = modify(*p);
        EXPECT_EQ(r.codes, std::vector<int>{row.code});
        EXPECT_EQ(r.ids, std::vector<std::string>{row.who});
        EXPECT_STREQ(className(s), "default");
        // The refusal must also leave the step in the queue; one taken out for the change and not
        // put back would fail here.
        EXPECT_TRUE(admitted(s));
    }
    EXPECT_TRUE((*log)->contains("Class \"nogroup\" is not valid for group \"staff\".\n"));
    EXPECT_TRUE(ordersOf(JobModifyCmd).empty());
}

TEST_F(ModifyAttributesTest, ANewClassMovesTheStepWithItsCountAndPriority) {
    classes(true);
    cmStep *s = ownStep();
    // The old record is remembered before the request because s->uclass_rec points to the one for
    // open afterwards. The count must leave one and arrive in the other: old goes from 1 to 0 and
    // the new record holds 1.
    AuxClassRec *old = s->uclass_rec;
    ASSERT_EQ(old->stepsQueued(), 1);
    Record p = request(JOB_CLASS, s->id(), "open");
    EXPECT_EQ(modify(*p).ack, 0);
    EXPECT_STREQ(className(s), "open");
    EXPECT_EQ(s->stepVars().jobClass(), "open");
    EXPECT_STREQ(s->uclass_rec->className(), "open");
    EXPECT_EQ(old->stepsQueued(), 0);
    EXPECT_EQ(s->uclass_rec->stepsQueued(), 1);
    // Both values come from the definition of open, so a change of class must refresh what the
    // step takes from its class and not only the name.
    EXPECT_EQ(s->classSysprio(), 30);
    EXPECT_NE(s->flags() & Step::FLAG_STRIPING_MIN_NETWORKS, 0);
    EXPECT_TRUE(admitted(s));
    EXPECT_TRUE(passRequested());

    std::vector<FakeSchedd::Order> told = modifyOrders(1);
    ASSERT_EQ(told.size(), 1u);
    // The order lists the class change alone; the priority and the striping flag that follow from
    // it are not operations of their own.
    EXPECT_EQ(told[0].operations, std::vector<int>{JOB_CLASS});
}

// Asking for the value already held is accepted without effect, and case is ignored: SCALE_ACROSS
// against scale_across changes neither the stored text nor the number of orders. A step without
// the option cannot gain it, and one that has it can drop it with NONE unless it is already
// distributed.
TEST_F(ModifyAttributesTest, OnlyNoneReplacesTheClusterOption) {
    struct Row {
        const char *had;
        bool scale_across;
        bool distributed;
        const char *value;
        const char *refusal;  // null: accepted
        const char *kept;
        bool forwarded;
    } rows[] = {
        {"scale_across", false, false, "SCALE_ACROSS", nullptr, "scale_across", false},
        {"scale_across", true, false, "NONE", nullptr, "NONE", true},
        {"", false, false, "scale_across",
         "7315-577 scale_across is not a valid value for the keyword CLUSTER_OPTION.", "", false},
        {"scale_across", true, true, "none",
         "7315-988 The cluster_option cannot be modified for a scale-across job step when the "
         "scheduling cluster for the job step is the main cluster.",
         "scale_across", false},
    };
    size_t forwarded = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        cmStep *s = filed(newJob(myName().c_str()));
        s->stepVars().insert(ZV_VarStepVarsClusterOption, Element::allocate_string(row.had));
        if (row.scale_across) s->stepVars().scaleAcross(1);
        if (row.distributed) s->stepVars().setDistribute();
        Record p = request(CLUSTER_OPTION, s->id(), row.value);
        ModifyReply r = modify(*p);
        if (row.refusal == nullptr) {
            EXPECT_EQ(r.ack, 0);
        } else {
            // Both refusals share the code -30, so only the message text tells a bad value from a
            // distributed step.
            EXPECT_EQ(r.codes, std::vector<int>{-30});
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_NE(r.messages[0].find(row.refusal), std::string::npos) << r.messages[0];
        }
        EXPECT_EQ(s->stepVars().clusterOption(), row.kept);
        // The mark is expected just where the row is distributed: the first and third rows never
        // set it, in the second NONE clears it, and in the fourth the refusal leaves it set.
        EXPECT_EQ(s->stepVars().scaleAcross(), row.distributed);
        // Orders pile up over the rows, so the expected total runs 0, 1, 1, 1.
        forwarded += row.forwarded ? 1 : 0;
        EXPECT_EQ(modifyOrders(forwarded).size(), forwarded);
    }
    EXPECT_TRUE(
        (*log)->contains("Do nothing, because the specified cluster option is the same "
                         "with current setting.\n"));
}

// Size, shape and block displace one another: a size of 4 or a shape empties block B0, and block
// B1 puts a size of 2 back to 0.
TEST_F(ModifyAttributesTest, HalvexValuesAreCheckedBeforeTheyAreStored) {
    enum Setup { PLAIN, BLOCK, SIZED };
    using Check = std::function<void(cmStep *)>;
    // In the rows that use this check the mode is 1 when each dimension had its own word and 0
    // when one word set all four. The values are captured by copy because the check runs after
    // these parameters are gone.
    auto conn = [](hxv_connectivity_t a, hxv_connectivity_t b, hxv_connectivity_t c,
                   hxv_connectivity_t d, int mode) {
        return Check([=](cmStep *s) {
            const Shape5D &shape = s->stepVars().hxShape();
            EXPECT_EQ(shape.getConnectivity(0), a);
            EXPECT_EQ(shape.getConnectivity(1), b);
            EXPECT_EQ(shape.getConnectivity(2), c);
            EXPECT_EQ(shape.getConnectivity(3), d);
            EXPECT_EQ(shape.connectivityMode(), mode);
        });
    };
    // What a refused step still holds.
    Check untouched = [](cmStep *s) {
        // Each row starts with "req", which an accepted size or block would empty, so finding it
        // here shows that the refused request stopped before its side effects.
        EXPECT_EQ(s->stepVars().hxRequirements(), "req");
        EXPECT_EQ(s->stepVars().hxShape().connectivityMode(), 0);
    };
    const hxv_connectivity_t T = HXV_TORUS, M = HXV_MESH;
    struct Row {
        const char *what;
        Setup setup;
        int op;
        const char *text;  // null: the int value
        int value;
        int code;
        Check check;
    } rows[] = {
        {"four words", PLAIN, HX_CONNECTIVITY, "torus mesh  torus mesh", 0, 0, conn(T, M, T, M, 1)},
        {"one word for all", PLAIN, HX_CONNECTIVITY, "Torus", 0, 0, conn(T, T, T, T, 0)},
        {"either for all", PLAIN, HX_CONNECTIVITY, "EITHER", 0, 0,
         conn(HXV_EITHER, HXV_EITHER, HXV_EITHER, HXV_EITHER, 0)},
        {"either in one dimension", PLAIN, HX_CONNECTIVITY, "either:mesh:torus:mesh", 0, -25,
         untouched},
        {"three words", PLAIN, HX_CONNECTIVITY, "torus mesh torus", 0, -25, untouched},
        {"four words beside a size", SIZED, HX_CONNECTIVITY, "torus mesh torus mesh", 0, -36,
         untouched},
        {"size 0", PLAIN, HX_SIZE, nullptr, 0, -24, untouched},
        {"a size drops the block", BLOCK, HX_SIZE, nullptr, 4, 0,
         [](cmStep *s) {
             EXPECT_EQ(s->stepVars().hxSize(), 4);
             EXPECT_EQ(s->stepVars().hxBlock(), "");
             EXPECT_EQ(s->stepVars().hxRequirements(), "");
             EXPECT_TRUE(s->stepVars().hxRotate());
             EXPECT_EQ(s->stepVars().hxShape().getConnectivity(2), HXV_MESH);
         }},
        {"a shape", BLOCK, HX_SHAPE, "1x2x3x4", 0, 0,
         [](cmStep *s) {
             const Shape5D &shape = s->stepVars().hxShape();
             EXPECT_EQ(shape.getMidplaneSize(3), 4);
             EXPECT_EQ(shape.connectivityMode(), 1);
             EXPECT_EQ(shape.getConnectivity(0), HXV_MESH);
             EXPECT_EQ(s->stepVars().hxBlock(), "");
             EXPECT_EQ(s->stepVars().hxSize(), 0);
         }},
        {"a side of 0", PLAIN, HX_SHAPE, "1x2x0x4", 0, -22, untouched},
        {"three sides", PLAIN, HX_SHAPE, "1x2x3", 0, -22, untouched},
        {"an empty block", PLAIN, HX_BLOCK, "", 0, -26, untouched},
        {"a block", SIZED, HX_BLOCK, "B1", 0, 0,
         [](cmStep *s) {
             EXPECT_EQ(s->stepVars().hxBlock(), "B1");
             EXPECT_EQ(s->stepVars().hxSize(), 0);
             // A block leaves HXV_NAV here, where a size or a shape leaves mesh, and its node
             // configuration ends up empty, not at QXLDefault.
             EXPECT_EQ(s->stepVars().hxShape().getConnectivity(1), HXV_NAV);
             EXPECT_EQ(s->stepVars().hxRequirements(), "");
             EXPECT_EQ(s->stepVars().hxNodeConfiguration(), "");
         }},
        {"rotation off", PLAIN, HX_ROTATE, nullptr, 0, 0,
         [](cmStep *s) { EXPECT_FALSE(s->stepVars().hxRotate()); }},
        {"empty requirements", PLAIN, HX_REQUIREMENTS, "", 0, MODIFY_EMPTY_VALUE, untouched},
        {"requirements", PLAIN, HX_REQUIREMENTS, "fast", 0, 0,
         [](cmStep *s) { EXPECT_EQ(s->stepVars().hxRequirements(), "fast"); }},
        {"the default node configuration", PLAIN, HX_NODE_CONFIGURATION, "", 0, 0,
         [](cmStep *s) { EXPECT_EQ(s->stepVars().hxNodeConfiguration(), "QXLDefault"); }},
        {"a block refuses the rotation", BLOCK, HX_ROTATE, nullptr, 0, -27,
         [](cmStep *s) { EXPECT_TRUE(s->stepVars().hxRotate()); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        cmStep *s = filed(newJob(myName().c_str()));
        s->mode(Step::HALVEX);
        s->stepVars().hxRequirements("req");
        // Block and size are written straight into the step's variables, so the conflict is in
        // place before the request is served.
        if (row.setup == BLOCK) s->stepVars().hxBlock("B0");
        if (row.setup == SIZED) s->stepVars().hxSize(2);
        // Only a null text selects the integer form. An empty text is still sent as text, which is
        // how the empty block reaches its refusal with -26.
        Record p = row.text != nullptr ? request(row.op, s->id(), row.text)
                                       : request(row.op, s->id(), row.value);
        ModifyReply r = modify(*p);
        if (row.code == 0) {
            EXPECT_EQ(r.ack, 0);
        } else {
            EXPECT_EQ(r.codes, std::vector<int>{row.code});
            EXPECT_EQ(r.ids, std::vector<std::string>{s->id()});
        }
        row.check(s);
    }
    // This comes from the row either:mesh:torus:mesh and names the one bad word, so colons split
    // the text as blanks do.
    EXPECT_TRUE((*log)->contains("invalid value either for HX_CONNECTIVITY.\n"));
}

}  // namespace
