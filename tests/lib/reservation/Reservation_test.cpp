// The reservation's own parts: the traced write lock around each setter, the
// mode bits, the alternates (times and blocks pair by index), the resource
// look-up, and the references on blocks, occurrences and the reservation.
#include "lib/reservation/Reservation.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/reservation/HxBlockRefs.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/sdo/ZV_Specification.h"
#include "tests/lib/thread/TraceLines.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

// Stands in for the Halvex model's block: a counted object that says when it
// goes.
class HxBlock : public Context {
public:
    // The flag belongs to the caller and must outlive the block; a null flag means nobody asks
    // when the block goes.
    explicit HxBlock(bool *deleted_ = nullptr) : deleted(deleted_) {}
    ~HxBlock() override {
        if (deleted != nullptr) *deleted = true;
    }

private:
    bool *deleted;
};

namespace {

// Lets a test see the reservation's lock from inside a change.
class ProbedReservation : public Reservation {
public:
    explicit ProbedReservation(const char *id, bool *deleted_ = nullptr)
        : Reservation(string(id)), deleted(deleted_) {}
    ~ProbedReservation() override {
        if (deleted != nullptr) *deleted = true;
    }
    // Called from countedGet and countedRel, which run in the middle of a setter, so the answer
    // tells whether that setter holds the lock at that moment.
    bool writeLocked() const { return reservation_lock.lockedExclusive(); }

private:
    bool *deleted;
};

// What the installed block counting saw.
struct BlockCalls {
    // Holds one entry for each counted call, in call order: "+" or "-" followed by the label that
    // was passed.
    std::vector<std::string> labels;
    // Runs parallel to labels. An entry is false when no reservation is being watched, so it means
    // something only while watched is set.
    std::vector<bool> under_write_lock;
    // Not owned. A test that sets it must clear it before the reservation is destroyed, because
    // releases made by the destructor come through countedRel too.
    ProbedReservation *watched = nullptr;
};
// Shared by the two counting functions and the tests, since the functions receive only a block and
// a label. SetUp empties it, so no test sees the calls of another.
BlockCalls calls;

// Records the call, then does the real counting on the block, so reference counts in the tests
// stay true. The label must not be null, as it is appended to a std::string.
int countedGet(HxBlock *b, const char *label) {
    calls.labels.push_back(std::string("+") + label);
    calls.under_write_lock.push_back(calls.watched != nullptr && calls.watched->writeLocked());
    return b->get_ref(label);
}

int countedRel(HxBlock *b, const char *label) {
    calls.labels.push_back(std::string("-") + label);
    calls.under_write_lock.push_back(calls.watched != nullptr && calls.watched->writeLocked());
    // This may delete the block when the last reference goes, so the recording comes first and
    // nothing touches b afterwards.
    return b->rel_ref(label);
}

class ReservationTest : public ::testing::Test {
protected:
    // Installs the recording functions for the length of one test. Without them, giving a block to
    // a reservation would end the process, as the death test at the end of this namespace shows.
    void SetUp() override {
        calls = BlockCalls();
        hx_block_refs().get_ref = countedGet;
        hx_block_refs().rel_ref = countedRel;
    }
    // Takes the counting out again. It runs after the test body's locals are gone, so reservations
    // declared there can still release their blocks through countedRel.
    void TearDown() override { hx_block_refs() = HxBlockRefs(); }
};

// Builds the three lines of one traced write lock. The printed value is 1 before the lock is taken
// and 0 while it is held, up to and including the release line.
std::vector<std::string> lockLines(const std::string &function, const char *id) {
    return {
        "RES: " + function + ": Attempting to lock Reservation " + id + " for write, value = 1\n",
        "RES: " + function + ": Got Reservation write lock, value = 0\n",
        "RES: " + function + ": Releasing lock on Reservation " + id + " , value = 0\n",
    };
}

struct SetterCase {
    // The full signature as it appears in the trace. It has to match to the letter, so changing a
    // setter's parameter types means changing this text as well.
    const char *function;
    std::function<void(Reservation &)> call;
};

class LockedSetter : public ReservationTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(LockedSetter, HoldsTheWriteLockAroundItsChange) {
    Reservation r(string("c1.4.r"));
    // Capture starts after the reservation is built, so the comparison covers the setter's lines
    // alone. Since the whole list is compared, a second lock, a lock on another object or a
    // missing release would fail too.
    LogCapture log(DBG_LOCKING);
    GetParam().call(r);
    EXPECT_EQ(bodies(log.printer()), lockLines(GetParam().function, "c1.4.r"));
}

// Makes a host list from literals; an empty list gives an empty vector.
Vector<string> names(std::initializer_list<const char *> list) {
    Vector<string> v;
    for (const char *n : list) v.insert(string(n));
    return v;
}

// A new setter that takes the write lock needs its own entry here. The two addAlternate overloads
// are told apart by the parameter types in their signatures, and the null blocks in the block
// cases mean there is nothing to count.
INSTANTIATE_TEST_SUITE_P(
    EverySetter, LockedSetter,
    ::testing::Values(
        SetterCase{"void Reservation::setReservationStatus(reservation_state_code)",
                   [](Reservation &r) { r.setReservationStatus(RESERVATION_ACTIVE); }},
        SetterCase{"void Reservation::setResStateFlag(reservation_state_code)",
                   [](Reservation &r) { r.setResStateFlag(RESERVATION_SETUP); }},
        SetterCase{"void Reservation::setActualReservationStartTime(time_t)",
                   [](Reservation &r) { r.setActualReservationStartTime(100); }},
        SetterCase{"void Reservation::setActualReservationEndTime(time_t)",
                   [](Reservation &r) { r.setActualReservationEndTime(200); }},
        SetterCase{"void Reservation::incrementReservationUpdateCount()",
                   [](Reservation &r) { r.incrementReservationUpdateCount(); }},
        SetterCase{"void Reservation::setReservationModificationTime(time_t)",
                   [](Reservation &r) { r.setReservationModificationTime(300); }},
        SetterCase{"void Reservation::reservationLastModifiedBy(const string&)",
                   [](Reservation &r) { r.reservationLastModifiedBy(string("alice")); }},
        SetterCase{"void Reservation::setOccurrenceID(int)",
                   [](Reservation &r) { r.setOccurrenceID(3); }},
        SetterCase{"void Reservation::setModeShared(int)",
                   [](Reservation &r) { r.setModeShared(1); }},
        SetterCase{"void Reservation::setModeRemoveOnIdle(int)",
                   [](Reservation &r) { r.setModeRemoveOnIdle(1); }},
        SetterCase{"void Reservation::setReservationDuration(int)",
                   [](Reservation &r) { r.setReservationDuration(3600); }},
        SetterCase{"void Reservation::setReservationExpiration(time_t)",
                   [](Reservation &r) { r.setReservationExpiration(400); }},
        SetterCase{"void Reservation::setNotificationProgram(const string&)",
                   [](Reservation &r) { r.setNotificationProgram(string("/bin/notify")); }},
        SetterCase{"void Reservation::setNotificationProgramArgs(const string&)",
                   [](Reservation &r) { r.setNotificationProgramArgs(string("-v")); }},
        SetterCase{"void Reservation::setContainerJobStepId(const string&)",
                   [](Reservation &r) { r.setContainerJobStepId(string("c1.7.0")); }},
        SetterCase{"void Reservation::setReservationFlexibleUserNumNodes(int)",
                   [](Reservation &r) { r.setReservationFlexibleUserNumNodes(4); }},
        SetterCase{"void Reservation::setReservationFlexibleUserHostList(const Vector<string>&)",
                   [](Reservation &r) { r.setReservationFlexibleUserHostList(names({"free"})); }},
        SetterCase{"void Reservation::setReservationFlexibleUserJCF(const string&)",
                   [](Reservation &r) { r.setReservationFlexibleUserJCF(string("job.cmd")); }},
        SetterCase{"void Reservation::setReservationFlexibleUserHostFile(const string&)",
                   [](Reservation &r) { r.setReservationFlexibleUserHostFile(string("hosts")); }},
        SetterCase{
            "void Reservation::setReservationFlexibleUserFloatingResList(const string&)",
            [](Reservation &r) { r.setReservationFlexibleUserFloatingResList(string("lic")); }},
        SetterCase{
            "void Reservation::setReservationFlexibleUserSelectionMethod(ZV_reservation_data)",
            [](Reservation &r) {
                r.setReservationFlexibleUserSelectionMethod(RESERVATION_BY_HOSTLIST);
            }},
        SetterCase{"void Reservation::setReservationHxBlock(HxBlock*)",
                   [](Reservation &r) { r.setReservationHxBlock(nullptr); }},
        SetterCase{"void Reservation::addAlternate(time_t, HxBlock*)",
                   [](Reservation &r) { r.addAlternate(500, nullptr); }},
        SetterCase{"void Reservation::addAlternate(time_t, const Vector<string>&)",
                   [](Reservation &r) { r.addAlternate(600, names({"n1"})); }}));

TEST_F(ReservationTest, ChangesToABlockHappenUnderTheWriteLock) {
    HxBlock *a = new HxBlock;
    // Called on the block itself and not through the installed functions, so this reference adds
    // no entry to calls.
    a->get_ref("test");
    ProbedReservation r("r1");
    calls.watched = &r;
    r.setReservationHxBlock(a);
    r.addAlternate(10, a);
    r.setReservationHxBlock(nullptr);
    // The three entries are the reference taken by setReservationHxBlock, the one taken by
    // addAlternate, and the release of the first when null is set. The reference for the alternate
    // is still held here.
    EXPECT_EQ(calls.under_write_lock, std::vector<bool>({true, true, true}));
    // Must come before r goes out of scope. Its base destructor releases the alternate's block,
    // and countedRel would otherwise question a ProbedReservation whose own part is already
    // destroyed.
    calls.watched = nullptr;
    // Leaves the alternate's reference as the last one, so the block is deleted when r is
    // destroyed at the end of the test.
    a->rel_ref("test");
}

struct ModeCase {
    int start;
    bool shared;  // which setter
    // An int and not a bool, so that values other than 0 and 1 can be tried.
    int on;
    int expected;
};

class ModeBits : public ReservationTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeBits, EachSetterTouchesOnlyItsBit) {
    const ModeCase &c = GetParam();
    Reservation r(string("r1"));
    // The starting mode goes in through insert because it stores a whole mode, including the bind
    // bits, which neither setter under test may change. A result of 1 means the value was
    // accepted.
    ASSERT_EQ(r.insert(ZV_VarReservationMode, Element::allocate_int(c.start)), 1);
    if (c.shared)
        r.setModeShared(c.on);
    else
        r.setModeRemoveOnIdle(c.on);
    EXPECT_EQ(r.getReservationMode(), c.expected);
    // The yes-or-no readers are checked against the same expected bits, so they cannot drift away
    // from getReservationMode.
    EXPECT_EQ(r.isModeShared(), (c.expected & RESERVATION_SHARED) != 0);
    EXPECT_EQ(r.isModeRemoveOnIdle(), (c.expected & RESERVATION_REMOVE_ON_IDLE) != 0);
}

// Any nonzero argument means on and sets a single bit. Starting from RESERVATION_BIND_FIRM, an
// argument of 7 adds RESERVATION_SHARED and nothing else; if the argument were merged in as it is,
// -1 would set every bit. The last two cases show that setting a set bit or clearing a clear one
// changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeBits,
    ::testing::Values(
        ModeCase{RESERVATION_SHARED | RESERVATION_REMOVE_ON_IDLE, true, 0,
                 RESERVATION_REMOVE_ON_IDLE},
        ModeCase{RESERVATION_SHARED | RESERVATION_REMOVE_ON_IDLE, false, 0, RESERVATION_SHARED},
        ModeCase{RESERVATION_BIND_FIRM, true, 7, RESERVATION_BIND_FIRM | RESERVATION_SHARED},
        ModeCase{RESERVATION_BIND_SOFT, false, -1,
                 RESERVATION_BIND_SOFT | RESERVATION_REMOVE_ON_IDLE},
        ModeCase{RESERVATION_SHARED, true, 1, RESERVATION_SHARED},
        ModeCase{RESERVATION_DEFAULT_MODE, false, 0, RESERVATION_DEFAULT_MODE}));

TEST_F(ReservationTest, ModificationTimeCountsAsAnUpdate) {
    Reservation r(string("r1"));
    r.setReservationModificationTime(1700000000);
    r.incrementReservationUpdateCount();
    // The count goes from 0 to 1 with the modification time and to 2 with the explicit increment.
    // A caller that does both for one change therefore counts it twice.
    EXPECT_EQ(r.getReservationUpdateCount(), 2);
    EXPECT_EQ(r.getReservationModificationTime(), 1700000000);
}

TEST_F(ReservationTest, BlockAlternatesPairWithTheirTimesEvenWithoutABlock) {
    bool deleted = false;
    HxBlock *a = new HxBlock(&deleted);
    // Keeps the block alive past the inner scope, so its count can still be read after the
    // reservation has gone.
    a->get_ref("test");
    {
        Reservation r(string("r1"));
        r.addAlternate(100, a);
        // The null block takes a slot but no reference. Were it skipped, the block for time 300
        // would move to index 1 and pair with time 200.
        r.addAlternate(200, nullptr);
        r.addAlternate(300, a);
        ASSERT_EQ(r.getAlternateResourceTimes().size(), 3);
        ASSERT_EQ(r.getAlternateHxBlocks().size(), 3);
        std::vector<std::pair<time_t, HxBlock *>> pairs;
        for (int i = 0; i < 3; i++)
            pairs.emplace_back(r.getAlternateResourceTimes()[i], r.getAlternateHxBlocks()[i]);
        EXPECT_EQ(pairs,
                  (std::vector<std::pair<time_t, HxBlock *>>{{100, a}, {200, nullptr}, {300, a}}));
        // One reference from the test and one for each of the two alternates that name the block:
        // the same block listed twice is counted twice.
        EXPECT_EQ(a->display_ref(), 3);
        // Block alternates add nothing to the node lists, so an index into the times pairs with
        // the list of the kind that was added.
        EXPECT_EQ(r.getAlternateNodes().size(), 0);
    }
    // The reservation gave back what it held.
    EXPECT_EQ(a->display_ref(), 1);
    // The null alternate leaves no trace, and the destructor gives back one reference for each one
    // taken. The test's own reference is missing because it did not pass through countedGet.
    EXPECT_EQ(calls.labels, (std::vector<std::string>{
                                "+void Reservation::addAlternate(time_t, HxBlock*)",
                                "+void Reservation::addAlternate(time_t, HxBlock*)",
                                "-virtual Reservation::~Reservation()",
                                "-virtual Reservation::~Reservation()",
                            }));
    a->rel_ref("test");
    EXPECT_TRUE(deleted);
}

TEST_F(ReservationTest, NodeAlternatesKeepACopyOfTheirList) {
    Reservation r(string("r1"));
    Vector<string> hosts = names({"n1", "n2"});
    r.addAlternate(100, hosts);
    // Changing the caller's list after the call must not reach the reservation, which is why "n1"
    // is still expected below.
    hosts[0] = "changed";
    r.addAlternate(200, names({"n3"}));
    ASSERT_EQ(r.getAlternateResourceTimes().size(), 2);
    ASSERT_EQ(r.getAlternateNodes().size(), 2);
    EXPECT_EQ(r.getAlternateResourceTimes()[1], 200);
    EXPECT_STREQ(r.getAlternateNodes()[0][0].c_str(), "n1");
    EXPECT_STREQ(r.getAlternateNodes()[0][1].c_str(), "n2");
    EXPECT_STREQ(r.getAlternateNodes()[1][0].c_str(), "n3");
}

TEST_F(ReservationTest, TheSameBlockAgainKeepsItsOnlyReference) {
    bool deleted = false;
    HxBlock *a = new HxBlock(&deleted);
    Reservation r(string("r1"));
    // The test takes no reference of its own here, so the reservation holds the only one and any
    // slip in the order of counting deletes the block.
    r.setReservationHxBlock(a);
    ASSERT_EQ(a->display_ref(), 1);
    // The new reference has to be taken before the old one is released: 1 to 2 to 1. The other way
    // round the count would reach 0 and the block would be deleted while the reservation still
    // points to it.
    r.setReservationHxBlock(a);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(a->display_ref(), 1);
    EXPECT_EQ(r.getReservationHxBlock(), a);
    // Setting null releases the last reference, and with it the block.
    r.setReservationHxBlock(nullptr);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(r.getReservationHxBlock(), nullptr);
}

TEST_F(ReservationTest, ANewBlockIsReferencedBeforeTheOldIsReleased) {
    HxBlock *a = new HxBlock;
    HxBlock *b = new HxBlock;
    b->get_ref("test");
    {
        Reservation r(string("r1"));
        r.setReservationHxBlock(a);
        // Block a has no other holder, so this call also deletes it; only b may be used from here
        // on.
        r.setReservationHxBlock(b);
        // One reference from the test and one from the reservation.
        EXPECT_EQ(b->display_ref(), 2);
        EXPECT_EQ(r.getReservationHxBlock(), b);
    }
    EXPECT_EQ(b->display_ref(), 1);
    const std::string set = "void Reservation::setReservationHxBlock(HxBlock*)";
    // The second "+" is for b and the "-" after it is for a, which shows the order within one
    // call. The last entry is the destructor giving b back.
    EXPECT_EQ(calls.labels, (std::vector<std::string>{"+" + set, "+" + set, "-" + set,
                                                      "-virtual Reservation::~Reservation()"}));
    b->rel_ref("test");
}

TEST_F(ReservationTest, TheSameFirstOccurrenceAgainKeepsItsOnlyReference) {
    bool deleted = false;
    Reservation *occurrence = new ProbedReservation("r1.0", &deleted);
    {
        Reservation r(string("r1"));
        LogCapture log(DBG_REFCOUNT);
        // The occurrence starts with a count of 0, so this call makes r its only holder and the
        // end of the inner scope deletes it.
        r.setFirstOccurrence(occurrence);
        r.setFirstOccurrence(occurrence);
        EXPECT_FALSE(deleted);
        EXPECT_EQ(r.getFirstOccurrence(), occurrence);
        const char *set = "void Reservation::setFirstOccurrence(Reservation*)";
        // The first call writes one line, as there is no earlier occurrence to release. The second
        // counts up to 2 before going back to 1, so the count never touches 0 while the same
        // object is being set again.
        EXPECT_EQ(bodies(log.printer()),
                  (std::vector<std::string>{
                      std::string("+REF(RES): r1.0: count incremented to 1, label ") + set + ".\n",
                      std::string("+REF(RES): r1.0: count incremented to 2, label ") + set + ".\n",
                      std::string("-REF(RES): r1.0: count decremented to 1, label ") + set + ".\n",
                  }));
    }
    // The reservation's end gives the occurrence back.
    EXPECT_TRUE(deleted);
}

TEST_F(ReservationTest, ReferenceLinesNameTheReservationEvenWhenItGoes) {
    bool deleted = false;
    Reservation *r = new ProbedReservation("c1.12.r", &deleted);
    LogCapture log(DBG_REFCOUNT);
    // Both get_ref and rel_ref return the count after the change.
    EXPECT_EQ(r->get_ref("queue"), 1);
    // A null label is allowed here and is printed as NULL.
    EXPECT_EQ(r->get_ref(nullptr), 2);
    EXPECT_EQ(r->rel_ref(nullptr), 1);
    EXPECT_FALSE(deleted);
    // This deletes the reservation, so r must not be used after it. The line for the count of 0
    // still carries the name, which therefore has to be read before the object goes.
    EXPECT_EQ(r->rel_ref("queue"), 0);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(bodies(log.printer()),
              (std::vector<std::string>{
                  "+REF(RES): c1.12.r: count incremented to 1, label queue.\n",
                  "+REF(RES): c1.12.r: count incremented to 2, label NULL.\n",
                  "-REF(RES): c1.12.r: count decremented to 1, label NULL.\n",
                  "-REF(RES): c1.12.r: count decremented to 0, label queue.\n",
              }));
}

TEST_F(ReservationTest, ResourcesAreFoundByNameWithTheirPlacementIndex) {
    Reservation r(string("r1"));
    LogCapture log(DBG_RESERVATION | DBG_LOCKING);
    r.addResource(string("licA"), 5);
    const std::string add = "void Reservation::addResource(const string&, int)";
    std::vector<std::string> expected = {add + ": Add resource licA value 5 \n"};
    // The line about the resource comes before the three lock lines, so it is written before the
    // lock is requested.
    for (const std::string &l : lockLines(add, "r1")) expected.push_back(l);
    EXPECT_EQ(bodies(log.printer()), expected);

    r.addResource(string("licB"), 2);
    // Adding a name again replaces its value, 5 by 7, and makes no second entry; the count of 2 at
    // the end depends on this.
    r.addResource(string("licA"), 7);
    // The look-up also writes: it stores the given index in the resource it returns, so a later
    // look-up with another index changes what earlier callers see through their pointer.
    ZvResource *a = r.getResource(string("licA"), 3);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name(), "licA");
    EXPECT_EQ(a->initial, 7);
    EXPECT_EQ(a->mpl_id, 3);
    ZvResource *b = r.getResource(string("licB"), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->initial, 2);
    EXPECT_EQ(r.getResource(string("licC"), 0), nullptr);
    EXPECT_EQ(r.getResourceList().resourceCount(), 2);
}

// Every change of what a step's overlap test reads moves the stamp that a
// kept overlap answer rests on: a setter or a decoded value left out would
// let a kept walk give an answer the test no longer gives.
struct OverlapChange {
    // Also becomes the test's name once the characters that are not letters or digits are dropped,
    // so two entries must differ in more than spaces and hyphens.
    const char *name;
    std::function<void(Reservation &)> change;
};

class OverlapStamp : public ReservationTest, public ::testing::WithParamInterface<OverlapChange> {};

TEST_P(OverlapStamp, MovesWithTheChange) {
    Reservation r(string("c1.5.r"));
    Reservation *occurrence = new Reservation(string("c1.5.r.0"));
    // Needed for the case that sets the first occurrence to null: r then gives up its reference,
    // and without this one the occurrence would be deleted before the test releases it.
    occurrence->get_ref("test");
    // Done before the stamp is read, because setting an occurrence moves the stamp by itself and
    // would hide a change that does not.
    r.setFirstOccurrence(occurrence);
    // The stamp is static, one value for all reservations, so the test asks only that it grows and
    // not by how much.
    const uint64_t before = Reservation::overlapStamp();
    GetParam().change(r);
    EXPECT_GT(Reservation::overlapStamp(), before);
    // Releases whichever occurrence the change left in place. For the case that makes a new one
    // this is its last reference, so it is deleted here.
    r.setFirstOccurrence(nullptr);
    occurrence->rel_ref("test");
}

// Values arrive in two ways, through setters and through insert, the path for decoded attributes.
// Both must move the stamp, so a field the overlap test starts to read needs an entry for each way
// it can change.
INSTANTIATE_TEST_SUITE_P(
    EveryChange, OverlapStamp,
    ::testing::Values(
        OverlapChange{"state", [](Reservation &r) { r.setReservationStatus(RESERVATION_ACTIVE); }},
        OverlapChange{"actual start", [](Reservation &r) { r.setActualReservationStartTime(100); }},
        OverlapChange{"actual end", [](Reservation &r) { r.setActualReservationEndTime(200); }},
        OverlapChange{"start", [](Reservation &r) { r.setReservationStartTime(300); }},
        OverlapChange{"set-up", [](Reservation &r) { r.setReservationSetupTime(60); }},
        OverlapChange{"duration", [](Reservation &r) { r.setReservationDuration(3600); }},
        OverlapChange{"expiration", [](Reservation &r) { r.setReservationExpiration(400); }},
        OverlapChange{"type", [](Reservation &r) { r.setReservationType(2); }},
        OverlapChange{"first occurrence given back",
                      [](Reservation &r) { r.setFirstOccurrence(nullptr); }},
        OverlapChange{"first occurrence made",
                      [](Reservation &r) {
                          // Has no reference until setFirstOccurrence takes one, so r becomes its
                          // only owner.
                          Reservation *made = new Reservation(string("c1.5.r.1"));
                          r.setFirstOccurrence(made);
                      }},
        OverlapChange{"state decoded",
                      [](Reservation &r) {
                          r.insert(ZV_VarReservationStatus,
                                   Element::allocate_int(RESERVATION_ACTIVE));
                      }},
        OverlapChange{"actual start decoded",
                      [](Reservation &r) {
                          r.insert(ZV_VarReservationActualStartTime, Element::allocate_int64(100));
                      }},
        OverlapChange{"actual end decoded",
                      [](Reservation &r) {
                          r.insert(ZV_VarReservationActualEndTime, Element::allocate_int64(200));
                      }},
        OverlapChange{"machines decoded",
                      [](Reservation &r) {
                          r.insert(ZV_VarReservationMachines,
                                   Element::allocate_array(ZV_StringType, names({"m1", "m2"})));
                      }}),
    [](const ::testing::TestParamInfo<OverlapChange> &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "first
        // occurrence made" becomes "firstoccurrencemade". The cast matters because isalnum is
        // undefined for negative char values.
        std::string name;
        for (const char *c = info.param.name; *c != '\0'; c++)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// Uses no fixture, so the counting functions are not installed. GoogleTest also runs suites whose
// names end in DeathTest ahead of the others.
TEST(ReservationDeathTest, ABlockWithoutCountingEndsTheProcess) {
    // May live on the stack because the call runs in a child process: in the parent the block is
    // never counted, and r never holds it.
    HxBlock block;
    Reservation r(string("r1"));
    EXPECT_DEATH(r.setReservationHxBlock(&block),
                 "no reference counting is installed for Halvex blocks");
}

}  // namespace

namespace part2 {

namespace {

// Has the same name as the helper above but lives in part2, where it hides the outer one.
Vector<string> names(std::initializer_list<const char *> list) {
    Vector<string> v;
    for (const char *n : list) v.insert(string(n));
    return v;
}

// Turns the values into standard strings so that whole lists can be compared at once and are
// printed when they differ.
std::vector<std::string> texts(const SimpleVector<string> &v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}

class ReservationRoute : public ::testing::Test {
protected:
    void SetUp() override {
        // Decoding meets only a type number in the stream, and this function supplies the empty
        // reservation that the attributes are then read into.
        context_factory().add_context_allocator(ZV_ReservationType,
                                                []() -> Context * { return new Reservation; });
    }

    // Reads one element from what s holds; null when the read fails.
    Reservation *readBack(MemoryStream &s) {
        // Writing leaves the stream at its end, so reading has to go back to the first byte.
        s.rewind();
        Element *e = nullptr;
        if (!Element::route_decode(s, e)) return nullptr;
        Reservation *r = dynamic_cast<Reservation *>(e);
        // The caller receives one reference labelled "test" and must release it, which deletes the
        // reservation.
        if (r != nullptr) r->get_ref("test");
        return r;
    }
};

TEST_F(ReservationRoute, EveryRoutedValueRoundTrips) {
    Reservation r(string("c1.example.17.r"));
    r.setReservationStatus(RESERVATION_ACTIVE_SHARED);
    r.setResStateFlag(RESERVATION_SETUP);
    // Goes through insert because the two mode setters leave the bind bits alone.
    r.insert(ZV_VarReservationMode,
             Element::allocate_int(RESERVATION_SHARED | RESERVATION_BIND_SOFT));
    r.setReservationDuration(7200);
    r.setReservationExpiration(4102444800);  // beyond 32 bits of seconds
    r.setActualReservationStartTime(1700000100);
    r.setActualReservationEndTime(1700007300);
    r.setOccurrenceID(4);
    r.setReservationModificationTime(1700000050);
    // Together with the modification time set just before, this makes an update count of 2.
    r.incrementReservationUpdateCount();
    r.reservationLastModifiedBy(string("alice"));
    r.setNotificationProgram(string("/usr/local/bin/notify"));
    r.setNotificationProgramArgs(string("-q 1"));
    r.setContainerJobStepId(string("c1.example.9.0"));
    r.setReservationFlexibleUserNumNodes(3);
    r.setReservationFlexibleUserHostList(names({"n1", "n2"}));
    r.setReservationFlexibleUserJCF(string("job.cmd"));
    r.setReservationFlexibleUserHostFile(string("hosts.txt"));
    r.setReservationFlexibleUserFloatingResList(string("licA(2)"));
    r.setReservationFlexibleUserSelectionMethod(RESERVATION_BY_HOSTFILE);
    r.addAlternate(1700086400, names({"n3", "n4"}));
    // An alternate with no hosts must still travel, or the second time would arrive without a list
    // at its index.
    r.addAlternate(1700172800, names({}));
    r.addResource(string("licA"), 2);
    // The largest 32-bit signed value, to show that amounts are not cut short on the way.
    r.addResource(string("memory"), 2147483647);

    MemoryStream s;
    ASSERT_EQ(Element::route(s, &r), 1);
    Reservation *back = readBack(s);
    ASSERT_NE(back, nullptr);

    EXPECT_STREQ(back->getReservationID(), "c1.example.17.r");
    EXPECT_EQ(back->getReservationStatus(), RESERVATION_ACTIVE_SHARED);
    EXPECT_EQ(back->getResStateFlag(), RESERVATION_SETUP);
    EXPECT_EQ(back->getReservationMode(), RESERVATION_SHARED | RESERVATION_BIND_SOFT);
    EXPECT_EQ(back->getReservationDuration(), 7200);
    // The value is larger than 2147483647, so it would come back changed if it passed through a
    // signed 32-bit integer.
    EXPECT_EQ(back->getReservationExpiration(), 4102444800);
    EXPECT_EQ(back->getActualReservationStartTime(), 1700000100);
    EXPECT_EQ(back->getActualReservationEndTime(), 1700007300);
    EXPECT_EQ(back->getOccurrenceID(), 4);
    // The count received is the count sent. Decoding the modification time must not add another
    // update to it, as calling its setter would.
    EXPECT_EQ(back->getReservationUpdateCount(), 2);
    EXPECT_EQ(back->getReservationModificationTime(), 1700000050);
    EXPECT_STREQ(back->getReservationLastModifiedBy(), "alice");
    EXPECT_STREQ(back->getNotificationProgram(), "/usr/local/bin/notify");
    EXPECT_STREQ(back->getNotificationProgramArgs(), "-q 1");
    EXPECT_STREQ(back->getContainerJobStepId(), "c1.example.9.0");
    EXPECT_EQ(back->getReservationFlexibleUserNumNodes(), 3);
    EXPECT_EQ(texts(back->getReservationFlexibleUserHostList()),
              (std::vector<std::string>{"n1", "n2"}));
    EXPECT_STREQ(back->getReservationFlexibleUserJCF(), "job.cmd");
    EXPECT_STREQ(back->getReservationFlexibleUserHostFile(), "hosts.txt");
    EXPECT_STREQ(back->getReservationFlexibleUserFloatingResList(), "licA(2)");
    EXPECT_EQ(back->getReservationFlexibleUserSelectionMethod(), RESERVATION_BY_HOSTFILE);
    ASSERT_EQ(back->getAlternateResourceTimes().size(), 2);
    EXPECT_EQ(back->getAlternateResourceTimes()[0], 1700086400);
    EXPECT_EQ(back->getAlternateResourceTimes()[1], 1700172800);
    ASSERT_EQ(back->getAlternateNodes().size(), 2);
    EXPECT_EQ(texts(back->getAlternateNodes()[0]), (std::vector<std::string>{"n3", "n4"}));
    // The empty list is still there at index 1, paired with the time 1700172800.
    EXPECT_EQ(back->getAlternateNodes()[1].size(), 0);
    ASSERT_EQ(back->getResourceList().resourceCount(), 2);
    // The look-up by name works on the decoded reservation, so names and amounts, which travel as
    // separate attributes, were joined again in the right order.
    ZvResource *mem = back->getResource(string("memory"), 0);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->initial, 2147483647);
    ASSERT_NE(back->getResource(string("licA"), 0), nullptr);
    EXPECT_EQ(back->getResource(string("licA"), 0)->initial, 2);
    back->rel_ref("test");
}

TEST_F(ReservationRoute, TravelsAsItsObjectType) {
    Reservation r(string("r1"));
    MemoryStream s;
    ASSERT_EQ(Element::route(s, &r), 1);
    std::vector<char> bytes = s.bytes();
    // Guards the copy below, which would run past the end of a shorter buffer.
    ASSERT_GE(bytes.size(), 12u);
    // XDR: type 100, then the identifier attribute (68001) as a string element (55).
    const std::vector<unsigned char> head = {0, 0, 0, 100, 0, 1, 0x09, 0xA1, 0, 0, 0, 55};
    // Copying into unsigned char makes the byte 0xA1 compare as 161 even where plain char is
    // signed.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 12), head);
}

// One attribute with its element, in front of a valid reservation's end.
struct BadValue {
    const char *name;
    ZV_Specification spec;
    // A function and not a ready element, so each test builds its own and can release it.
    std::function<Element *()> element;
};

class RefusedValue : public ReservationRoute, public ::testing::WithParamInterface<BadValue> {};

TEST_P(RefusedValue, FailsTheRead) {
    MemoryStream s;
    int type = ZV_ReservationType;
    int id = ZV_VarReservationID;
    int spec = GetParam().spec;
    int end = ZV_SpecEnd;
    ASSERT_TRUE(s.route(type) && s.route(id));
    // The identifier goes first so that the reservation already has its name when the bad value is
    // reached and the refusal can say "r9".
    Element *rid = Element::allocate_string("r9");
    ASSERT_TRUE(Element::route(s, rid));
    rid->deallocate();
    // Amounts are matched to names received earlier. With one name sent first, the two amounts of
    // that case are one too many; without it, the case would not test the mismatch by one.
    if (spec == ZV_VarReservationResourceAmounts) {
        int names_spec = ZV_VarReservationResourceNames;
        Element *one = Element::allocate_array(ZV_StringType, names({"licA"}));
        ASSERT_TRUE(s.route(names_spec) && Element::route(s, one));
        one->deallocate();
    }
    Element *el = GetParam().element();
    // The end marker completes the stream, so the read fails because of the value and not because
    // data ran out.
    ASSERT_TRUE(s.route(spec) && Element::route(s, el) && s.route(end));
    el->deallocate();

    LogCapture log(DBG_ALWAYS);
    EXPECT_EQ(readBack(s), nullptr);
    // Stops the test here if nothing was logged, since the first line is read next.
    ASSERT_FALSE(log->lines().empty());
    // The refusal must be the first line logged and must give both the reservation and the
    // attribute number, which is what someone reading the log needs to find the sender's mistake.
    EXPECT_NE(log->lines()[0].find("Reservation r9: refusing the value received for attribute " +
                                   std::to_string(spec)),
              std::string::npos)
        << log->lines()[0];
}

// Builds an integer array element that the caller must deallocate.
Element *intArray(std::initializer_list<int> values) {
    ArrayElement *a = new ArrayElement(ZV_IntegerType);
    for (int v : values) a->append(Element::allocate_int(v));
    return a;
}

// The cases cover numbers outside a field's codes or bits, elements of the wrong kind, and lists
// that do not fit together. The empty flat list for node lists shows that the element type is
// checked and not just the contents: with no entries to object to, it is refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedValue,
    ::testing::Values(
        BadValue{"StatusBeyondItsCodes", ZV_VarReservationStatus,
                 [] { return Element::allocate_int(6); }},
        BadValue{"NegativeStateFlag", ZV_VarReservationStateFlag,
                 [] { return Element::allocate_int(-1); }},
        BadValue{"UnknownModeBit", ZV_VarReservationMode, [] { return Element::allocate_int(16); }},
        BadValue{"SelectionMethodBeyondItsCodes", ZV_VarReservationFlexibleUserSelectionMethod,
                 [] { return Element::allocate_int(30); }},
        BadValue{"TextForANumber", ZV_VarReservationDuration,
                 [] { return Element::allocate_string("60"); }},
        BadValue{"NumberForAText", ZV_VarReservationNotificationProgram,
                 [] { return Element::allocate_int(1); }},
        BadValue{"NumbersForAHostList", ZV_VarReservationFlexibleUserHostList,
                 [] {
                     return intArray({1, 2});
                 }},
        BadValue{"FlatListForNodeLists", ZV_VarReservationAlternateNodes,
                 [] { return Element::allocate_array(ZV_StringType, Vector<string>()); }},
        BadValue{"TextsForTimes", ZV_VarReservationAlternateResourceTimes,
                 [] { return Element::allocate_array(ZV_StringType, names({"1700000000"})); }},
        BadValue{"MoreAmountsThanResources", ZV_VarReservationResourceAmounts,
                 [] {
                     return intArray({1, 2});
                 }},
        BadValue{"AResourceNamedTwice", ZV_VarReservationResourceNames,
                 [] {
                     // Resources are found by name, so a second "licA" could not be told from the
                     // first and the whole list is refused.
                     return Element::allocate_array(ZV_StringType, names({"licA", "licA"}));
                 }}),
    [](const ::testing::TestParamInfo<BadValue> &info) { return std::string(info.param.name); });

TEST_F(ReservationRoute, AnUnknownAttributeFailsTheRead) {
    MemoryStream s;
    int type = ZV_ReservationType;
    // A number the reservation does not know. The element after it is valid, so the number alone
    // causes the failure.
    int spec = 68099;
    int end = ZV_SpecEnd;
    Element *el = Element::allocate_int(1);
    ASSERT_TRUE(s.route(type) && s.route(spec) && Element::route(s, el) && s.route(end));
    el->deallocate();
    LogCapture log(DBG_ALWAYS);
    // An unknown attribute is not skipped: it fails the whole read. Sender and reader must
    // therefore agree on the attributes, and a new one has to be known to the reader before anyone
    // sends it.
    EXPECT_EQ(readBack(s), nullptr);
    ASSERT_FALSE(log->lines().empty());
    EXPECT_NE(log->lines()[0].find("7342-592 UNKNOWN (68099) not recognized by insert()"),
              std::string::npos)
        << log->lines()[0];
}

}  // namespace

}  // namespace part2
