/*
 * Pins command codes to their numbers and printed names. Each table row becomes one run of the
 * parameterised test, which looks the name up twice, by plain number and by enumerator. Two plain
 * tests then cover numbers that must give UNKNOWN and a longer list of codes that must not.
 */
#include "lib/fwork/AllCommands.h"

#include <gtest/gtest.h>

namespace {

struct CommandCase {
    AllCommands code;
    // Written out apart from the enumerator, so a renumbered command fails here instead of
    // carrying the expectation along with it.
    int number;
    const char *name;
};

class Commands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Commands, HaveTheirNumbersAndNames) {
    EXPECT_EQ(static_cast<int>(GetParam().code), GetParam().number);
    EXPECT_STREQ(command_name(GetParam().number), GetParam().name);
    EXPECT_STREQ(transaction_name(GetParam().code), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Commands,
    ::testing::Values(
        CommandCase{EOCMD, 0, "EOCMD"}, CommandCase{MachFailureCmd, 2, "MachFailureCmd"},
        CommandCase{JobRemovedCmd, 8, "JobRemovedCmd"}, CommandCase{RemoveCmd, 39, "RemoveCmd"},
        CommandCase{VerifyStartdCmd, 50, "VerifyStartdCmd"},
        CommandCase{CMnotifyCmd, 67, "CMnotifyCmd"},
        CommandCase{RemoteCMContactCmd, 104, "RemoteCMContactCmd"},
        CommandCase{RefetchJobsTx, 116, "RefetchJobsTx"}, CommandCase{MetaCmd, 172, "MetaCmd"},
        CommandCase{DistributeJobCmd, 173, "DistributeJobCmd"},
        CommandCase{PollingLocalCMCmd, 184, "PollingLocalCMCmd"},
        CommandCase{ClusterFailureCmd, 187, "ClusterFailureCmd"},
        CommandCase{ForwardStartdInfoTransaction, 228, "ForwardStartdInfoTransaction"},
        CommandCase{HxBlockFreeCmd, 265, "HxBlockFreeCmd"},
        CommandCase{CmdReturnDataCmd, 266, "CmdReturnDataCmd"},
        CommandCase{QueryOstrabStatCmd, 267, "QueryOstrabStatCmd"}));

TEST(CommandName, IsUnknownOutsideTheTable) {
    // Gaps such as 1 and 6 must answer like the far-off -1 and 1 << 24: with the text UNKNOWN, not
    // a null pointer, which EXPECT_STREQ would reject.
    for (int code : {-1, 1, 6, 269, 1 << 24}) EXPECT_STREQ(command_name(code), "UNKNOWN") << code;
}

TEST(CommandName, NamesEveryCodeTheDaemonsRegister) {
    // Checks that a name exists, not which one; exact names are compared in the table above, which
    // shares code 265 with this list.
    for (int code : {7,   9,   10,  11,  12,  18,  19,  21,  22,  23,  24,  31,  32,  35,  38,
                     82,  84,  90,  93,  98,  99,  114, 119, 123, 127, 132, 134, 143, 147, 150,
                     153, 156, 169, 171, 174, 180, 183, 185, 186, 193, 206, 230, 231, 238, 239,
                     243, 246, 250, 259, 265, 13,  15,  36,  66,  68,  69,  70,  71,  79,  94,
                     102, 103, 121, 189, 192, 194, 195, 196, 197, 198, 199, 200, 224})
        EXPECT_STRNE(command_name(code), "UNKNOWN") << code;
}

}  // namespace
