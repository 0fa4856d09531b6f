// The reader of a job query's answer: the jobs with their steps, and a
// failed read, with its reason and nothing kept, for every answer that breaks
// a bound.
#include "platform/zvapi/api/QueryReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/config/CmdParms.h"
#include "lib/config/ZvMachine.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "tests/platform/api/QueryReplyTestJobs.h"
#include "tests/support/MemoryStream.h"

namespace {

using query_test::jobBytes;

// Google Test runs SetUp before each test body, so registerTypes is called again for every test in
// the process and has to bear repeated calls.
class QueryReplyTest : public ::testing::Test {
protected:
    void SetUp() override { QueryReply::registerTypes(); }
};

// The expected values follow from how writeJobs numbers things: the second step of the first job
// is "qh.1.1", and steps with an odd index are put on hold while even ones are idle. Changing that
// pattern in the helper changes what this test must expect.
TEST_F(QueryReplyTest, ReadsEveryJobWithItsStepsAndTheEndingInteger) {
    std::vector<char> bytes = jobBytes({{"alice", 2}, {"bob", 1}}, 1);
    QueryReply::Objects objects;
    // Starts at a value the answer does not carry, so a decode that succeeds without setting the
    // ending integer is noticed.
    int ending = -1;
    string why;
    ASSERT_TRUE(QueryReply::decode(bytes.data(), bytes.size(), JOBS, objects, ending, why))
        << why.c_str();
    EXPECT_EQ(ending, 1);
    // The size checks are ASSERTs because the lines after them index into the vectors; going on
    // with too few objects would read past their end.
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_STREQ(objects[0]->job()->id(), "qh.1");
    EXPECT_STREQ(objects[0]->job()->credentialUser().c_str(), "alice");
    ASSERT_EQ(objects[0]->members().size(), 2u);
    EXPECT_STREQ(objects[0]->members()[1]->step()->id(), "qh.1.1");
    EXPECT_EQ(objects[0]->members()[1]->step()->state(), STATE_HOLD);
    EXPECT_STREQ(objects[1]->members()[0]->step()->id(), "qh.2.0");
}

// An answer of no job is the ending integer alone.
TEST_F(QueryReplyTest, AnEmptyAnswerHoldsNoObject) {
    // jobBytes also returns no bytes when writing fails. Decode refuses an answer of no bytes, so
    // such a failure would show at the ASSERT below and could not pass as an empty answer.
    std::vector<char> bytes = jobBytes({}, 2);
    QueryReply::Objects objects;
    int ending = -1;
    string why;
    ASSERT_TRUE(QueryReply::decode(bytes.data(), bytes.size(), JOBS, objects, ending, why));
    EXPECT_TRUE(objects.empty());
    EXPECT_EQ(ending, 2);
}

// An answer as it came over the connection reads the same in one fragment
// as cut into several; a fragment mark claiming more than the record holds,
// or bytes after it, fail the read.
TEST_F(QueryReplyTest, ARecordReadsTheSameInOneFragmentAsInSeveral) {
    std::vector<char> body = jobBytes({{"alice", 2}, {"bob", 1}}, 1);
    // The cuts at byte 7 further down need a body longer than that; this keeps the iterator
    // arithmetic in record inside the body.
    ASSERT_GT(body.size(), 20u);
    // Appends a four-byte fragment mark, highest byte first: the top bit is set on the last
    // fragment only and the other bits hold the length. A last fragment of 300 bytes gives
    // 0x8000012C, written as 80 00 01 2C.
    auto mark = [](std::vector<char> &out, size_t length, bool last) {
        unsigned int word = (last ? 0x80000000u : 0u) | static_cast<unsigned int>(length);
        for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(word >> (24 - 8 * i)));
    };
    // Frames the body as one record. The cuts are ascending offsets into the body, and n cuts make
    // n + 1 fragments. Cuts {7, 7} give bytes 0 to 7, then an empty fragment, then the rest from
    // 7, and just the third mark has its top bit set.
    auto record = [&](const std::vector<size_t> &cuts) {
        std::vector<char> out;
        size_t from = 0;
        for (size_t i = 0; i <= cuts.size(); i++) {
            size_t to = i < cuts.size() ? cuts[i] : body.size();
            mark(out, to - from, i == cuts.size());
            out.insert(out.end(), body.begin() + from, body.begin() + to);
            from = to;
        }
        return out;
    };
    std::vector<char> claims_more = record({});
    // Index 3 is the lowest byte of the only mark. Nothing is carried into index 2, so the claimed
    // length grows by exactly one as long as this byte is below 0xff.
    claims_more[3] = static_cast<char>(claims_more[3] + 1);
    std::vector<char> trailing = record({});
    trailing.push_back('x');
    struct Case {
        const char *name;
        std::vector<char> bytes;
        const char *fails_with;  // null: reads the jobs
    } cases[] = {
        {"one fragment", record({}), nullptr},
        {"two fragments", record({body.size() / 2}), nullptr},
        {"three fragments, one empty", record({7, 7}), nullptr},
        {"a mark claiming more than the record holds", claims_more, "inside a fragment"},
        {"a byte after the record", trailing, "bytes after its record"},
    };
    // All cases share one body, so the good ones must give the same two jobs however the record is
    // cut. A refusal is checked for its reason and for leaving objects empty, then skips the
    // checks on content.
    for (const Case &c : cases) {
        QueryReply::Objects objects;
        int ending = -1;
        string why;
        const bool read =
            QueryReply::decodeRecord(c.bytes.data(), c.bytes.size(), JOBS, objects, ending, why);
        if (c.fails_with != nullptr) {
            EXPECT_FALSE(read) << c.name;
            EXPECT_NE(std::string(why.c_str()).find(c.fails_with), std::string::npos)
                << c.name << ": " << why.c_str();
            EXPECT_TRUE(objects.empty()) << c.name;
            continue;
        }
        // An ASSERT leaves the whole test, not just this case, so the cases after a failed read
        // are not run.
        ASSERT_TRUE(read) << c.name << ": " << why.c_str();
        EXPECT_EQ(ending, 1) << c.name;
        ASSERT_EQ(objects.size(), 2u) << c.name;
        ASSERT_EQ(objects[0]->members().size(), 2u) << c.name;
        EXPECT_STREQ(objects[1]->members()[0]->step()->id(), "qh.2.0") << c.name;
    }
}

// Each broken answer is built from bytes that writeJobs or Element::route produced, so that the
// single change made to it is what the reason has to name.
TEST_F(QueryReplyTest, AnAnswerBreakingABoundIsRefusedWithItsReason) {
    std::vector<char> whole = jobBytes({{"alice", 2}, {"bob", 1}});
    ASSERT_FALSE(whole.empty());
    // The ending integer is its type and its value, eight bytes.
    std::vector<char> one = jobBytes({{"alice", 1}});
    // Kept apart so that it can be put back behind a changed answer. Without it those answers
    // could also be refused for ending too early, which would hide the reason under test.
    const std::vector<char> ending(one.end() - 8, one.end());
    // An object of a type no job query is answered with, after a job.
    MemoryStream record(1 << 20);
    QueryParms parms(CmdParms::CMD_FROM_USER);
    ASSERT_TRUE(Element::route(record, &parms));
    // Order matters: one whole job, then the foreign object, then the ending integer. The reader
    // therefore has a job in hand when it meets the object it must refuse.
    std::vector<char> mixed(one.begin(), one.end() - 8);
    for (const std::vector<char> &part : {record.bytes(), ending})
        mixed.insert(mixed.end(), part.begin(), part.end());
    // A plain element where an object or the ending integer belongs.
    MemoryStream stray;
    Element *s = Element::allocate_string("stray");
    ASSERT_TRUE(Element::route(stray, s));
    s->deallocate();
    std::vector<char> text = stray.bytes();
    text.insert(text.end(), ending.begin(), ending.end());

    // The reason is a part of the expected message, and the limit is the most objects decode may
    // take. Cutting 4 bytes off the end leaves the ending integer's type without its value, and a
    // limit of 1 lets the first of the two jobs in but not the second.
    struct Case {
        const char *name;
        std::vector<char> bytes;
        const char *reason;
        size_t limit;
    } cases[] = {
        {"cut in the second job",
         std::vector<char>(whole.begin(), whole.begin() + whole.size() / 2),
         "ended before its ending integer", QueryReply::MAX_OBJECTS},
        {"cut before the ending integer", std::vector<char>(whole.begin(), whole.end() - 4),
         "ended before its ending integer", QueryReply::MAX_OBJECTS},
        {"nothing at all", {}, "ended before its ending integer", QueryReply::MAX_OBJECTS},
        // No reader makes such an object here: the read fails where it begins.
        {"a request record among the jobs", mixed, "broke a bound", QueryReply::MAX_OBJECTS},
        {"a text instead of a job", text, "an object of type", QueryReply::MAX_OBJECTS},
        {"more jobs than the limit", whole, "more than 1 objects", 1},
    };
    for (const Case &c : cases) {
        MemoryStream in;
        in.load(c.bytes);
        QueryReply::Objects objects;
        int ending = -7;
        string why;
        EXPECT_FALSE(QueryReply::decode(in, JOBS, objects, ending, why, c.limit)) << c.name;
        // Holds even where a good job came before the break, as in the mixed answer and the one
        // over its limit: a refused answer must not leave its first objects behind.
        EXPECT_TRUE(objects.empty()) << c.name;
        EXPECT_NE(std::string(why.c_str()).find(c.reason), std::string::npos)
            << c.name << ": " << why.c_str();
    }
}

// A machine answer as the central manager writes one: groups, each with its
// name and machines, and machines, each behind its type.
class MachineAnswer {
public:
    // Writes a bare integer with no type in front, which lets a test place type numbers, variable
    // numbers and counts one by one, including wrong ones. The calls are chained, so their order
    // is the order of the bytes.
    MachineAnswer &put(int v) {
        s.route(v);
        return *this;
    }
    MachineAnswer &machine(const char *name) {
        ZvMachine m(name);
        Element::route(s, &m);
        return *this;
    }
    // Writes a string as an element, with its type ahead of the value. The element is needed only
    // for the write and is given back at once.
    MachineAnswer &text(const char *value) {
        Element *e = Element::allocate_string(value);
        Element::route(s, e);
        e->deallocate();
        return *this;
    }
    // A group's type and name.
    MachineAnswer &named(const char *name) {
        return put(ZV_MachineGroupType).put(ZV_VarMachineGroupName).text(name);
    }
    // The group's head; its count of machines follows.
    MachineAnswer &group(const char *name) { return named(name).put(ZV_VarMachineGroupMachines); }
    // A group's head as the central manager writes it: its member summary
    // before the count of machines.
    MachineAnswer &summarised(const char *name, int machines, int current, int tasks) {
        // Each summary value is three integers: the variable, the integer type and the value. The
        // variable for the machines comes last, because the caller goes on with the count and the
        // machines themselves.
        named(name).put(ZV_VarMachineGroupMachineCount).put(ZV_IntegerType).put(machines);
        put(ZV_VarMachineGroupCurrentMachines).put(ZV_IntegerType).put(current);
        put(ZV_VarMachineGroupTasksRunning).put(ZV_IntegerType).put(tasks);
        return put(ZV_VarMachineGroupMachines);
    }
    MachineAnswer &ending() { return put(ZV_IntegerType).put(2); }
    std::vector<char> bytes() { return s.bytes(); }

private:
    MemoryStream s{1 << 20};
};

// Flattens an answer so that one comparison covers order, nesting and names: a lone machine gives
// "n3", a group gives "rack: n1 n2", and a group without members gives its name and a colon.
// Whatever is not a MACHINE is taken for a group, so this suits machine answers only.
std::vector<std::string> names(const QueryReply::Objects &objects) {
    std::vector<std::string> out;
    for (const auto &o : objects) {
        if (o->kind() == QueryObject::MACHINE) {
            out.push_back(o->machine()->name());
            continue;
        }
        std::string line = std::string(o->groupName().c_str()) + ":";
        for (const auto &m : o->members()) line += std::string(" ") + m->machine()->name();
        out.push_back(line);
    }
    return out;
}

TEST_F(QueryReplyTest, AMachineAnswerHoldsGroupsWithTheirMachinesAndMachines) {
    // After its machines each group has a 0 that still belongs to it; the next object's type
    // follows. The summary of "room" speaks of 3 machines while its list holds 1, and the members
    // read must follow the list.
    std::vector<char> bytes = MachineAnswer()
                                  .group("rack")
                                  .put(2)
                                  .machine("n1")
                                  .machine("n2")
                                  .put(0)
                                  .summarised("room", 3, 1, 0)
                                  .put(1)
                                  .machine("n4")
                                  .put(0)
                                  .machine("n3")
                                  .ending()
                                  .bytes();
    QueryReply::Objects objects;
    int ending = -1;
    string why;
    ASSERT_TRUE(QueryReply::decode(bytes.data(), bytes.size(), MACHINES, objects, ending, why))
        << why.c_str();
    EXPECT_EQ(names(objects), (std::vector<std::string>{"rack: n1 n2", "room: n4", "n3"}));
    EXPECT_EQ(ending, 2);
}

// Most of these answers are put together integer by integer, since a ZvMachine routed whole could
// not show the faults. Some stop right after the fault, as the reader should go no further.
TEST_F(QueryReplyTest, AMachineAnswerBreakingABoundIsRefusedWithItsReason) {
    // The names are equally long, so two machines of m bytes and the 8 bytes of the ending make 2m
    // + 8. Three quarters of that is 1.5m + 6, which lies inside the second machine when m is
    // above 12.
    std::vector<char> whole = MachineAnswer().machine("n1").machine("n2").ending().bytes();
    struct Case {
        const char *name;
        std::vector<char> bytes;
        const char *reason;
        // Groups and their members draw on the same limit: with a limit of 3, the group takes one
        // place and leaves two, so a count of 3 machines is refused.
        size_t limit;
    } cases[] = {
        {"a negative member count", MachineAnswer().group("g").put(-1).ending().bytes(),
         "of -1 machines", QueryReply::MAX_OBJECTS},
        {"more members than the limit leaves room for",
         MachineAnswer()
             .group("g")
             .put(3)
             .machine("a")
             .machine("b")
             .machine("c")
             .put(0)
             .ending()
             .bytes(),
         "of 3 machines", 3},
        {"a summary that is no integer",
         MachineAnswer().named("g").put(ZV_VarMachineGroupMachineCount).text("3").bytes(),
         "without its name or its machines", QueryReply::MAX_OBJECTS},
        {"a member that is no machine", MachineAnswer().group("g").put(1).put(ZV_JobType).bytes(),
         "member that is not a machine", QueryReply::MAX_OBJECTS},
        {"a machine not named first", MachineAnswer().put(ZV_MachineType).put(0).ending().bytes(),
         "not named first", QueryReply::MAX_OBJECTS},
        {"a job in a machine answer", MachineAnswer().put(ZV_JobType).ending().bytes(),
         "an object of type", QueryReply::MAX_OBJECTS},
        {"more machines than the limit", whole, "more than 1 objects", 1},
        {"cut in the second machine",
         std::vector<char>(whole.begin(), whole.begin() + whole.size() * 3 / 4),
         "ended before its ending integer", QueryReply::MAX_OBJECTS},
    };
    for (const Case &c : cases) {
        MemoryStream in;
        in.load(c.bytes);
        QueryReply::Objects objects;
        int ending = -7;
        string why;
        EXPECT_FALSE(QueryReply::decode(in, MACHINES, objects, ending, why, c.limit)) << c.name;
        // In the cases with two machines the first one is read in full before the refusal, and it
        // too must be gone.
        EXPECT_TRUE(objects.empty()) << c.name;
        EXPECT_NE(std::string(why.c_str()).find(c.reason), std::string::npos)
            << c.name << ": " << why.c_str();
    }
}

}  // namespace
