// The simulator's description: the hardware it builds, the blocks and jobs
// it reads, and the malformed or oversized descriptions it refuses.
#include "platform/hxsim/HxSimMachine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/e2e/DaemonRun.h"

namespace {

// Description texts go through HxSimMachine::parse, and through readFile for text on disk; the
// tests then compare the machine that was built or the error that was reported. A successful parse
// fills the midplanes, boards, switches, blocks and jobs and derives sizes, node counts and link
// names from them. A refused one returns false, puts the reason in the error text and leaves the
// caller's machine as it was. SMALL_MACHINE mixes given and omitted attributes so that defaults
// are checked beside explicit values.
const char *const SMALL_MACHINE =
    "# two midplanes along A and B\n"
    "board M1000-N03 iolinks 0 state ERROR\n"  // before the machine line: still read
    "machine 2 2 1 1\n"
    "iolinks 2\n"
    "midplane M0100 state ERROR memory 8192\n"
    "cable B_M0000 state ERROR\n"
    "block L1 status INITIALIZED owner root booter root midplanes M0000,M1000 torus A\n"
    "block S1 owner alice users alice,bob nodeboards M0100-N00,M0100-N01\n"
    "job 7 step host.3.0 block L1 user alice\n";

TEST(HxSimDescription, BuildsTheHardwareBlocksAndJobs) {
    HxSimMachine m;
    std::string error;
    ASSERT_TRUE(HxSimMachine::parse(SMALL_MACHINE, m, error)) << error;
    ASSERT_EQ(m.midplanes.size(), 4u);
    // The first side varies fastest in the midplane order: M0000, M1000, M0100, M1100. Index 2 is
    // therefore M0100, the midplane the description puts in error.
    EXPECT_EQ(m.midplanes[1].location, "M1000");
    EXPECT_EQ(m.midplanes[2].location, "M0100");
    EXPECT_EQ(m.midplanes[2].state, HXV_HW_ERROR);
    EXPECT_EQ(m.midplanes[2].memory_mb, 8192u);
    // M0000 has no midplane statement, so it shows the default memory, next to the 8192 given for
    // M0100.
    EXPECT_EQ(m.midplanes[0].memory_mb, 16384u);
    // The board's own count of 0 wins over the general "iolinks 2", although the board statement
    // comes first in the text. Its neighbour, board 4, takes the general count.
    EXPECT_EQ(m.midplanes[1].boards[3].iolinks, 0);
    EXPECT_EQ(m.midplanes[1].boards[3].state, HXV_HW_ERROR);
    EXPECT_EQ(m.midplanes[1].boards[4].iolinks, 2);
    EXPECT_EQ(m.nodesPerMidplane(), 512);

    // A switch per midplane and dimension; cables only along A and B, in
    // rings.
    ASSERT_EQ(m.switches.size(), 16u);
    int a = m.switchIndex("A_M1000"), c = m.switchIndex("C_M1000"), b = m.switchIndex("B_M0000");
    ASSERT_GE(a, 0);
    // With two midplanes along A the ring closes at once: the cable leaving M1000 leads back to
    // M0000. Along C the side is 1, so that switch exists but its cable_to is empty.
    EXPECT_EQ(m.switches[a].cable_to, "A_M0000");
    EXPECT_EQ(m.switches[c].cable_to, "");
    EXPECT_EQ(m.switches[b].cable_to, "B_M0100");
    EXPECT_EQ(m.switches[b].cable_state, HXV_HW_ERROR);

    ASSERT_EQ(m.blocks.size(), 2u);
    const HXVBlockData &large = m.blocks[0];
    EXPECT_EQ(large.status, static_cast<uint32_t>(HXV_BLOCK_INITIALIZED));
    EXPECT_EQ(large.isSmall, 0);
    EXPECT_EQ(large.isTorus, 17u);
    EXPECT_EQ(large.dimensionSize[0], 2);
    EXPECT_EQ(large.dimensionSize[1], 1);
    // Two whole midplanes of 512 nodes each give 1024. The small block below gets 64: a midplane
    // has 16 node boards, so a board holds 512 / 16 = 32 nodes, and S1 names two.
    EXPECT_EQ(large.computeNodeCount, 1024u);
    EXPECT_EQ(large.iolinks.size(), 62u);  // 32 links a midplane, board M1000-N03 has none
    const HXVBlockData &small = m.blocks[1];
    // S1 gives no status, and a block without one starts out free.
    EXPECT_EQ(small.status, static_cast<uint32_t>(HXV_BLOCK_FREE));
    EXPECT_EQ(small.isSmall, 1);
    EXPECT_EQ(small.computeNodeCount, 64u);
    // S1 names node boards only; the midplane is taken from the board names, both of which lie on
    // M0100.
    EXPECT_EQ(small.midplanes, std::vector<std::string>{"M0100"});
    EXPECT_EQ(small.users, (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(small.iolinks, (std::vector<std::string>{"M0100-N00-J0", "M0100-N00-J1",
                                                       "M0100-N01-J0", "M0100-N01-J1"}));

    ASSERT_EQ(m.jobs.size(), 1u);
    EXPECT_EQ(m.jobs[0].DBJobID, 7u);
    EXPECT_EQ(m.jobs[0].schedID, "host.3.0");
    // The job statement has no status either; a job is then taken as running.
    EXPECT_EQ(m.jobs[0].status, static_cast<uint32_t>(HXV_JOB_RUNNING));
    // The user is not part of the job record but sits in job_users under the same index, so the
    // two lists must stay in step.
    EXPECT_EQ(m.job_users[0], "alice");
}

TEST(HxSimDescription, RefusesMalformedAndOversizedDescriptions) {
    // The loop below runs up to and including HXSIM_MAX_BLOCKS, which makes 1025 blocks, one more
    // than allowed. Each has its own name, so the refusal is for the number and not for a repeated
    // name.
    std::string blocks = "machine 1 1 1 1\n";
    for (size_t i = 0; i <= HXSIM_MAX_BLOCKS; i++)
        blocks += "block B" + std::to_string(i) + " midplanes M0000\n";
    // The error field is a piece of the expected message, so a case may leave out the line number.
    // Each text has one thing wrong: in "machine 16 16 16 1" every side is within range, and only
    // the product, 4096 midplanes, is too large. The long comment line shows that comments count
    // toward the line length too.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "no \"machine\" statement"},
        {"machine 1 1 1 1\nmachine 1 1 1 1\n", "line 2: \"machine\" twice"},
        {"machine 1 1 1\n", "\"machine\" wants four sides"},
        {"machine 1 0 1 1\n", "machine side \"0\" not within 1 to 16"},
        {"machine 1 17 1 1\n", "machine side \"17\" not within 1 to 16"},
        {"machine 1 x 1 1\n", "machine side \"x\""},
        {"machine 16 16 16 1\n", "more than 1024 midplanes"},
        {"machine 1 1 1 1\nmidplane_nodes 1 1 1 1 3\n", "do not divide into 16 node boards"},
        {"machine 1 1 1 1\niolinks 9\n", "\"iolinks\" wants one count from 0 to 8"},
        {"machine 1 1 1 1\nrack R00\n", "line 2: unknown keyword \"rack\""},
        {"machine 1 1 1 1\nmidplane M0100 state ERROR\n", "unknown midplane \"M0100\""},
        {"machine 1 1 1 1\nmidplane M0000 state BROKEN\n", "unknown hardware state \"BROKEN\""},
        {"machine 1 1 1 1\nmidplane M0000 state\n", "attribute \"state\" without a value"},
        {"machine 1 1 1 1\nboard M0000-N16 state ERROR\n", "unknown node board \"M0000-N16\""},
        {"machine 1 1 1 1\ncable A_M0000 state ERROR\n", "unknown cable \"A_M0000\""},
        {"machine 2 1 1 1\nblock X midplanes M0000,M2000\n",
         "block \"X\": unknown midplane \"M2000\""},
        {"machine 2 1 1 1\nblock X nodeboards M0000-N00,M1000-N00\n",
         "node boards of more than one midplane"},
        {"machine 2 1 1 1\nblock X midplanes M1000 nodeboards M0000-N00\n",
         "node boards and midplanes together"},
        {"machine 1 1 1 1\nblock X owner root\n", "no midplanes and no node boards"},
        {"machine 2 1 1 1\nblock X midplanes M0000,M1000,M0000\n",
         "block \"X\": hardware named twice"},
        {"machine 1 1 1 1\nblock X midplanes M0000\nblock X midplanes M0000\n",
         "line 3: block \"X\" twice"},
        {"machine 1 1 1 1\nblock X;rm midplanes M0000\n", "block without a good name"},
        {"machine 1 1 1 1\nblock X midplanes M0000 torus E\n", "bad block attribute \"torus E\""},
        {"machine 1 1 1 1\nblock X midplanes M0000 status GONE\n",
         "bad block attribute \"status GONE\""},
        {"machine 1 1 1 1\njob 1 step s.1.0 block Y\n", "job on unknown block \"Y\""},
        {"machine 1 1 1 1\nblock X midplanes M0000\njob 1 block X\n", "job without step or block"},
        {"machine 1 1 1 1\njob -1 step s.1.0 block Y\n", "job without a good number"},
        {"machine 1 1 1 1\n#" + std::string(HXSIM_MAX_LINE, 'x') + "\n",
         "line 2: line longer than 254 characters"},
        {blocks, "more than 1024 blocks"},
        {std::string(HXSIM_MAX_FILE_BYTES + 1, '\n'), "description longer than 262144 bytes"},
    };
    for (const Case &c : cases) {
        HxSimMachine m;
        // No text above uses 9 as a side, so a parse that wrote into the machine before it failed
        // would show. This matters for the cases with a good machine line and a bad line after it:
        // the result may be handed over only once the whole text is accepted.
        m.shape[0] = 9;  // untouched by a refused description
        std::string error;
        EXPECT_FALSE(HxSimMachine::parse(c.text, m, error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos)
            << "wanted \"" << c.error << "\", got \"" << error << "\"";
        EXPECT_EQ(m.shape[0], 9);
    }
}

TEST(HxSimDescription, ReadsAFileWithinTheBound) {
    TempDir dir;
    std::string good = dir / "machine", big = dir / "big", missing = dir / "none";
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before readFile opens it.
    std::ofstream(good) << "machine 1 1 1 2\n";
    {
        std::ofstream out(big);
        // Each comment line is 202 bytes with its newline, well within the line bound, so only the
        // total size can be refused.
        std::string comment = "#" + std::string(200, 'x') + "\n";
        // The loop stops once n passes the bound of 262144: 1298 lines make 262196 bytes.
        for (size_t n = 0; n <= HXSIM_MAX_FILE_BYTES; n += comment.size()) out << comment;
        // The machine statement lies past the bound. A reader that quietly cut the file there
        // would complain of a missing machine statement instead of the size.
        out << "machine 1 1 1 1\n";
    }
    HxSimMachine m;
    std::string error;
    ASSERT_TRUE(HxSimMachine::readFile(good, m, error)) << error;
    EXPECT_EQ(m.midplanes.size(), 2u);
    EXPECT_FALSE(HxSimMachine::readFile(big, m, error));
    EXPECT_NE(error.find("description longer than"), std::string::npos) << error;
    EXPECT_FALSE(HxSimMachine::readFile(missing, m, error));
    // The comparison is for the whole text, and error still holds the message of the refused big
    // file, so a new failure must replace the old text and not add to it.
    EXPECT_EQ(error, "cannot open \"" + missing + "\"");
}

}  // namespace
