/*
 * Checks how a set of machines with a status each is written to and read from a stream, in the
 * full form with tagged fields and in the fast form without them. Tests write a sender set with
 * written(), or build the bytes by hand with Craft, then read them into a receiver with readBack()
 * and compare contents, log lines and reference counts. The full and fast functions share one
 * signature, so a table of cases can run through either form. Later tests cover the look ahead,
 * which finds coming keys without moving the stream, and the references taken when machines are
 * looked up.
 */
#include "lib/util/AttributedSetStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/config/ZvMachine.h"
#include "lib/fwork/HeldAhead.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Status.h"
#include "lib/util/AttributedSet.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

// Each entry pairs a machine with its own Status; a cursor leads to both, through next() or find()
// and attribute().
typedef AttributedSetX<ZvMachine, Status> MachineSet;

// A machine its holder keeps out of the stream form.
class HiddenMachine : public ZvMachine {
public:
    using ZvMachine::ZvMachine;
    // A result of 0 makes both encoders skip the machine together with its status.
    int enableRoute() override { return 0; }
};

// Hand-made input, written as a peer would.
class Craft {
public:
    Craft &i(int v) {
        // route takes its argument by reference, so the by-value parameter serves as the variable
        // it needs. Returning the object lets calls be chained in stream order.
        s.route(v);
        return *this;
    }
    // A string element.
    Craft &text(const char *t) { return i(ZV_StringType).raw(t); }
    // A bare text.
    Craft &raw(const char *t) {
        string x(t);
        s.route(x);
        return *this;
    }
    // An item of the fast form: key, machine type, the machine's (empty) fast
    // form, a status with no messages.
    Craft &fastItem(const char *key, int state, int type = ZV_MachineType) {
        // The parts follow the order in which the fast reader takes them. The last 0 is the
        // message count; a test that wants messages has to spell the item out. The type can be
        // replaced to make a wrong item.
        return text(key).i(type).i(state).i(0);
    }
    // The marker is a string in the place of a key, so a reader meets it exactly where it expects
    // the next item.
    Craft &end() { return text(ENDOFATTRIBUTEDSETX); }
    std::vector<char> bytes() { return s.bytes(); }

private:
    // Room for the largest input made here: 65537 items of 24 bytes each (type, length, padded
    // key, machine type, state, count) come to 1572888 bytes, below the 2097152 given.
    MemoryStream s{1 << 21};
};

std::vector<char> written(const std::function<int(ZvStream &)> &write,
                          refresh_values refresh = UPDATE_OR_APPEND) {
    std::vector<char> buffer(1 << 20);
    datum d{buffer.data(), static_cast<int>(buffer.size())};
    ZvStream s(d, XDR_ENCODE);
    // Set before writing, because the sets write the stream's refresh value into their settings.
    s.refreshRoute(refresh);
    EXPECT_EQ(write(s), 1);
    // Cut to what was really written, so two results can be compared byte by byte.
    buffer.resize(xdr_getpos(s.xdrs()));
    return buffer;
}

// Reads the set, then the int that follows it; -1 when the set failed.
int readBack(std::vector<char> bytes, const std::function<int(ZvStream &)> &read,
             refresh_values start = UPDATE_OR_APPEND, refresh_values *after = nullptr) {
    // bytes is a copy of the caller's, which gives the datum a writable buffer that lives as long
    // as the stream.
    datum d{bytes.data(), static_cast<int>(bytes.size())};
    ZvStream s(d, XDR_DECODE);
    s.refreshRoute(start);
    if (!read(s)) return -1;
    // Taken right after the set, to show whether reading it left the stream's refresh value
    // changed.
    if (after != nullptr) *after = s.refreshRoute();
    int next = -1;
    // -2 tells that the set was read whole but no int follows. A set that took too few or too many
    // bytes would not give the expected int here.
    return s.route(next) ? next : -2;
}

int full(MachineSet &set, ZvStream &s) {
    return set.route(s);
}
int fast(MachineSet &set, ZvStream &s) {
    return set.routeFastPath(s);
}

ZvMachine *add(MachineSet &set, ZvMachine *m, int state,
               std::initializer_list<const char *> messages = {}) {
    MachineSet::cursor_t c = nullptr;
    // insert_last leaves the cursor on the new entry, and attribute needs it there to return that
    // entry's status.
    set.insert_last(m, c);
    Status *st = set.attribute(c);
    st->state(state);
    for (const char *text : messages) st->messages().insert(string(text));
    return m;
}

// Each machine as "name:STATE:messages".
std::vector<std::string> contents(MachineSet &set) {
    std::vector<std::string> out;
    MachineSet::cursor_t c = nullptr;
    // A null cursor starts at the first entry, and next returns null after the last one, so the
    // lines come in set order.
    while (ZvMachine *m = set.next(c)) {
        Status *st = set.attribute(c);
        // A running machine a with two messages gives "a:RUNNING:a1|a2"; without messages the line
        // ends in the colon.
        std::string line = std::string(m->name()) + ":" + st->stateName() + ":";
        for (int i = 0; i < st->messages().size(); i++)
            line += std::string(i ? "|" : "") + st->messages()[i].c_str();
        out.push_back(line);
    }
    return out;
}

typedef int (*Router)(MachineSet &, ZvStream &);

// The receiver holds z and b, the sender a, b and c. CLEAR_LIST leaves a, b, c in the sender's
// order; UPDATE_OR_APPEND keeps z, updates b where it stands and appends a and c; UPDATE_ONLY
// updates b and drops a and c, which must still be read past.
TEST(AttributedSetStreamTest, EachRefreshValueMergesAsItSaysInBothForms) {
    struct Case {
        Router route;
        refresh_values refresh;
        std::vector<std::string> expected;
    } cases[] = {
        {full, CLEAR_LIST, {"a:RUNNING:a1|a2", "b:STARTING:b1", "c:COMPLETED:"}},
        {fast, CLEAR_LIST, {"a:RUNNING:a1|a2", "b:STARTING:b1", "c:COMPLETED:"}},
        {full, UPDATE_OR_APPEND, {"z:IDLE:", "b:STARTING:b1", "a:RUNNING:a1|a2", "c:COMPLETED:"}},
        {fast, UPDATE_OR_APPEND, {"z:IDLE:", "b:STARTING:b1", "a:RUNNING:a1|a2", "c:COMPLETED:"}},
        {full, UPDATE_ONLY, {"z:IDLE:", "b:STARTING:b1"}},
        {fast, UPDATE_ONLY, {"z:IDLE:", "b:STARTING:b1"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.route == full ? "full, " : "fast, ") +
                     std::to_string(k.refresh));
        std::vector<char> bytes;
        {
            MachineSet sender;
            sender.locate = 0;  // the receiver makes what it does not hold
            add(sender, new ZvMachine("a"), STATE_RUNNING, {"a1", "a2"});
            add(sender, new ZvMachine("b"), STATE_STARTING, {"b1"});
            add(sender, new ZvMachine("c"), STATE_COMPLETED);
            bytes = written(
                [&](ZvStream &s) {
                    // Written behind the set so that readBack can tell whether the reader stopped
                    // exactly at the set's end.
                    int sentinel = 4242;
                    return k.route(sender, s) && s.route(sentinel);
                },
                k.refresh);
        }
        ZvMachine *z = new ZvMachine("z");
        ZvMachine *b = new ZvMachine("b");
        // The test's own references keep z and b valid even when CLEAR_LIST removes them from the
        // receiver.
        z->get_ref("test");
        b->get_ref("test");
        {
            MachineSet receiver;
            add(receiver, z, STATE_IDLE);
            add(receiver, b, STATE_IDLE);
            refresh_values after = CLEAR_LIST;
            EXPECT_EQ(readBack(
                          bytes, [&](ZvStream &s) { return k.route(receiver, s); },
                          UPDATE_OR_APPEND, &after),
                      4242);  // the stream stays in step
            EXPECT_EQ(contents(receiver), k.expected);
            // The receiver began with locate 1, so this 0 came with the stream.
            EXPECT_EQ(receiver.locate, 0);
            // The full form's refresh value lasts only while its set is read.
            EXPECT_EQ(after, k.route == full ? UPDATE_OR_APPEND : k.refresh);
            if (k.refresh != CLEAR_LIST) {
                MachineSet::cursor_t c = nullptr;
                EXPECT_EQ(receiver.find(b, c), b);  // updated in place
            }
        }
        // 0 means this was the last reference: the receiver has given back its own, whether by
        // clearing or by its destruction.
        EXPECT_EQ(z->rel_ref("test"), 0);
        EXPECT_EQ(b->rel_ref("test"), 0);
    }
}

// A left-out machine must leave no trace in the bytes, neither a key nor a status, so a set with
// one equals the set built without it, and a set of nothing else equals an empty set.
TEST(AttributedSetStreamTest, MachinesThatDoNotRouteAreLeftOut) {
    for (Router route : {full, fast}) {
        SCOPED_TRACE(route == full ? "full" : "fast");
        MachineSet with, without, hiddenOnly, empty;
        add(with, new ZvMachine("a"), STATE_RUNNING, {"x"});
        add(with, new HiddenMachine("h"), STATE_RUNNING, {"y"});
        add(with, new ZvMachine("b"), STATE_IDLE);
        add(without, new ZvMachine("a"), STATE_RUNNING, {"x"});
        add(without, new ZvMachine("b"), STATE_IDLE);
        add(hiddenOnly, new HiddenMachine("h"), STATE_RUNNING);
        auto bytesOf = [&](MachineSet &set) {
            return written([&](ZvStream &s) { return route(set, s); });
        };
        EXPECT_EQ(bytesOf(with), bytesOf(without));
        EXPECT_EQ(bytesOf(hiddenOnly), bytesOf(empty));
    }
}

TEST(AttributedSetStreamTest, AnEmptySetIsItsSettingsAndTheEndMarker) {
    MachineSet empty;
    empty.locate = 0;  // sent only when the stream asks for each set's own
    // In the full form each setting is a tag, a value type and the value; then come the items tag,
    // the end marker in place of a first key, and the closing tag.
    EXPECT_EQ(written([&](ZvStream &s) { return empty.route(s); }, UPDATE_ONLY),
              Craft()
                  .i(ZV_VarAttributedListLocate)
                  .i(ZV_IntegerType)
                  .i(0)
                  .i(ZV_VarAttributedListRefreshRoute)
                  .i(ZV_IntegerType)
                  .i(UPDATE_ONLY)
                  .i(ZV_VarAttributedListItems)
                  .end()
                  .i(ZV_SpecEnd)
                  .bytes());
    // The fast form has the two values without tags or types, then the end marker.
    EXPECT_EQ(written([&](ZvStream &s) { return empty.routeFastPath(s); }, CLEAR_LIST),
              Craft().i(0).i(CLEAR_LIST).end().bytes());
}

TEST(AttributedSetStreamTest, UnderLocateOnlyConfiguredMachinesAreTaken) {
    // Registers the machine and returns it with a reference, which the test gives back at the end.
    Machine *known = Machine::add_machine("known.example");
    ASSERT_NE(known, nullptr);
    struct Case {
        Router route;
        const char *name;
        const char *line;  // empty: read
    } cases[] = {
        {full, "known.example", ""},
        {fast, "known.example", ""},
        {full, "nowhere.example", "ASX_decode: Unable to locate object with key nowhere.example"},
        {fast, "nowhere.example",
         "ASX_decodeFastPath: Unable to locate object with key nowhere.example"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.route == full ? "full, " : "fast, ") + k.name);
        MachineSet sender;  // locate 1: each receiver looks its machines up
        add(sender, new ZvMachine(k.name), STATE_RUNNING);
        std::vector<char> bytes = written([&](ZvStream &s) { return k.route(sender, s); });
        // Counts are compared with this value instead of a fixed number, because the registry may
        // hold references of its own.
        int before = known->display_ref();
        {
            MachineSet receiver;
            // Set against the sender's 1, so the check below shows that the value read from the
            // stream wins.
            receiver.locate = 0;
            LogCapture log;
            int rc = readBack(bytes, [&](ZvStream &s) { return k.route(receiver, s); });
            if (*k.line == '\0') {
                EXPECT_EQ(rc, -2);  // read whole, nothing after it
                MachineSet::cursor_t c = nullptr;
                // The same pointer: the set holds the registered machine itself and makes no
                // second one of that name.
                EXPECT_EQ(receiver.next(c), known);
                // One reference for the entry; the one the look-up took is not kept beside it.
                // After the receiver is gone the count is back at its start.
                EXPECT_EQ(known->display_ref(), before + 1);
                EXPECT_EQ(receiver.locate, 1);
            } else {
                EXPECT_EQ(rc, -1);
                EXPECT_TRUE(log->contains(k.line)) << log->text();
                // The failed item was the first, and it must not leave a half-read entry behind.
                EXPECT_EQ(receiver.size(), 0);
            }
        }
        EXPECT_EQ(known->display_ref(), before);
    }
    known->rel_ref("test");
}

TEST(AttributedSetStreamTest, ReceivedSetsAreBoundedBeforeAnythingIsMade) {
    // 65537, the first count that is refused.
    const int over = ASX_MAX_ITEMS + 1;
    Craft tooMany;
    tooMany.i(0).i(UPDATE_OR_APPEND);
    // The same key each time, so under UPDATE_OR_APPEND the set itself would stay at one machine.
    // The bound therefore has to count items read, not entries held.
    for (int n = 0; n < over; n++) tooMany.fastItem("m", STATE_IDLE);
    tooMany.end();
    // Each input is wrong in one place, and the expected line names the check that must stop it.
    // 1025 is the first key length over the limit of 1024; a length of -1 has the bits of
    // 4294967295 when read unsigned, so it must be refused as too long and not pass as a negative
    // number. No text follows either length, so the refusal has to come from the length alone.
    struct Case {
        const char *what;
        Router route;
        std::vector<char> bytes;
        const char *line;
    } cases[] = {
        {"a key that is no text", fast, Craft().i(0).i(0).i(ZV_IntegerType).i(5).bytes(),
         "ASX_decodeFastPath: Refusing a key of type"},
        {"a key beyond its bound", fast, Craft().i(0).i(0).i(ZV_StringType).i(1025).bytes(),
         "ASX_decodeFastPath: Refusing a key of 1025 bytes (limit 1024)"},
        {"a key of 4 GiB", fast, Craft().i(0).i(0).i(ZV_StringType).i(-1).bytes(),
         "ASX_decodeFastPath: Refusing a key of 4294967295 bytes"},
        {"an object of another type", fast,
         Craft().i(0).i(0).fastItem("a", STATE_IDLE, ZV_StepType).end().bytes(),
         "ASX_decodeFastPath: Refusing an object of type"},
        {"more items than a set may have", fast, tooMany.bytes(),
         "ASX_decodeFastPath: Refusing a set of more than 65536 items"},
        {"a state that is no step state", fast, Craft().i(0).i(0).fastItem("a", 99).end().bytes(),
         "ASX_decodeFastPath: Failed to decode attribute"},
        {"a refresh value that is no integer", full,
         Craft().i(ZV_VarAttributedListRefreshRoute).text("0").bytes(),
         "ASX_decode: Failed to decode ZV_VarAttributedListRefreshRoute"},
        {"a locate value that is a step", full,
         Craft().i(ZV_VarAttributedListLocate).i(ZV_StepType).i(0).bytes(),
         "ASX_decode: Failed to decode ZV_VarAttributedListLocate"},
        {"a step where the machine goes", full,
         Craft().i(ZV_VarAttributedListItems).text("a").i(ZV_StepType).i(0).bytes(),
         "ASX_decode: Failed to decode object"},
        {"a second key that is no text", full,
         Craft()
             .i(ZV_VarAttributedListRefreshRoute)
             .i(ZV_IntegerType)
             .i(CLEAR_LIST)
             .i(ZV_VarAttributedListItems)
             .text("a")
             .i(ZV_MachineType)
             .i(0)
             .i(ZV_StatusType)
             .i(0)
             .i(ZV_IntegerType)
             .bytes(),
         "ASX_decode: Failed to decode key"},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        MachineSet receiver;
        // The full cases send no locate value of 0, so the receiver's own setting applies. With 1
        // the unregistered machine "a" would fail in the look-up, before the faulty part that the
        // case is about.
        receiver.locate = 0;
        LogCapture log;
        EXPECT_EQ(readBack(k.bytes, [&](ZvStream &s) { return k.route(receiver, s); }), -1);
        EXPECT_TRUE(log->contains(k.line)) << log->text();
    }
}

TEST(AttributedSetStreamTest, ARepeatedKeyUpdatesTheMachineAlreadyRead) {
    // Under CLEAR_LIST the second item finds its key taken: it is not added
    // again, and what it brings lands on the machine read first.
    Craft in;
    // The leading 0 is the locate value: the machines are made by the reader and need not be
    // registered.
    in.i(0).i(CLEAR_LIST).fastItem("a", STATE_RUNNING).fastItem("a", STATE_COMPLETED);
    // Spelled out because fastItem always writes a message count of 0; here the count is 1 and one
    // bare text follows.
    in.text("b").i(ZV_MachineType).i(STATE_IDLE).i(1).raw("only").end();
    MachineSet receiver;
    EXPECT_EQ(readBack(in.bytes(), [&](ZvStream &s) { return receiver.routeFastPath(s); }), -2);
    // One entry for a, in its first place, with the state of the second item; b after it shows
    // that reading went on normally.
    EXPECT_EQ(contents(receiver), (std::vector<std::string>{"a:COMPLETED:", "b:IDLE:only"}));
}

// A status record read into a set, referenced by another holder, keeps
// what was read after the set is gone, in both forms.
TEST(AttributedSetStreamTest, AReadStatusOutlivesItsSetForAnotherHolder) {
    for (Router route : {full, fast}) {
        SCOPED_TRACE(route == full ? "full" : "fast");
        MachineSet sender;
        sender.locate = 0;  // the receiver makes the machines
        add(sender, new ZvMachine("a"), STATE_RUNNING, {"started"});
        add(sender, new ZvMachine("b"), STATE_COMPLETED);
        const std::vector<char> bytes = written([&](ZvStream &s) { return route(sender, s); });
        // On the heap, so that the set can be deleted while the test goes on using the status.
        auto *receiver = new MachineSet;
        ASSERT_EQ(readBack(bytes, [&](ZvStream &s) { return route(*receiver, s); }), -2);
        MachineSet::cursor_t c = nullptr;
        receiver->next(c);
        Status *kept = receiver->attribute(c);
        ASSERT_NE(kept, nullptr);
        // Must come before the delete, or the status would go with its set.
        kept->get_ref("test");
        delete receiver;
        // The set has given its reference back, and the test's is the one left.
        EXPECT_EQ(kept->display_ref(), 1);
        EXPECT_EQ(kept->state(), STATE_RUNNING);
        ASSERT_EQ(kept->messages().size(), 1);
        EXPECT_STREQ(kept->messages()[0].c_str(), "started");
        EXPECT_EQ(kept->rel_ref("test"), 0);
    }
}

// The look ahead, with the stream after an item's type, finds the next key
// where the stream holds it past the machine's (empty) and the status's fast
// forms, and the key of the item after it past that item's type and fast
// forms, and reads nothing: the stream stands where it stood.
TEST(AttributedSetStreamTest, TheLookAheadFindsTheNextTwoKeysAndReadsNothing) {
    // One character more than a hint can hold, the shortest key that must give none.
    const std::string longKey(asx_detail::ASX_HINT_KEY_LENGTH + 1, 'k');
    // Long enough to push a key that follows it out of the range the look covers.
    const std::string longMessage(120, 'm');
    // The next key, an item of that state and messages after it, then the
    // key after (null: the end marker).
    auto two = [](const char *next, int state, std::vector<std::string> messages,
                  const char *after) {
        Craft c;
        // The stream stands after the current item's type, so the bytes begin with that item's
        // state and message count; the machine's fast form adds nothing.
        c.i(STATE_RUNNING).i(0).text(next).i(ZV_MachineType).i(state);
        c.i(static_cast<int>(messages.size()));
        for (const std::string &m : messages) c.raw(m.c_str());
        if (after != nullptr)
            c.text(after);
        else
            c.end();
        return c.bytes();
    };
    // To reach the next key the look must get past the current status, so a refused state of 99
    // there hides both keys. In the item after, the same state hides just the second key: the
    // first lies in front of it.
    struct Case {
        const char *what;
        std::vector<char> bytes;  // what follows an item's type
        const char *next;         // null: no hint
        const char *after = nullptr;
        bool room = true;  // bytes after them, as the rest of an answer gives
    } cases[] = {
        {"a key after a status", Craft().i(STATE_RUNNING).i(0).text("next.example").bytes(),
         "next.example"},
        {"a key after messages",
         Craft().i(STATE_IDLE).i(2).raw("m1").raw("a message").text("b").i(0).bytes(), "b"},
        {"the end marker", Craft().i(STATE_RUNNING).i(0).end().bytes(), nullptr},
        {"a key that is no text", Craft().i(STATE_RUNNING).i(0).i(ZV_IntegerType).i(5).bytes(),
         nullptr},
        {"a key too long to hint", Craft().i(STATE_RUNNING).i(0).text(longKey.c_str()).bytes(),
         nullptr},
        {"a refused status", Craft().i(99).i(0).text("b").bytes(), nullptr},
        {"an empty key", Craft().i(STATE_RUNNING).i(0).text("").bytes(), nullptr},
        {"a key at the answer's end", Craft().i(STATE_RUNNING).i(0).text("b").bytes(), nullptr,
         nullptr, false},
        {"a key beyond the look",
         Craft().i(STATE_RUNNING).i(1).raw(longMessage.c_str()).text("b").bytes(), nullptr},
        {"two keys", two("next.example", STATE_IDLE, {}, "after.example"), "next.example",
         "after.example"},
        {"two keys, messages and padding between", two("n", STATE_IDLE, {"m1", "said"}, "a"), "n",
         "a"},
        {"the end marker after", two("n", STATE_IDLE, {}, nullptr), "n"},
        {"an empty key after", two("n", STATE_IDLE, {}, ""), "n"},
        {"a refused status after", two("n", 99, {}, "a"), "n"},
        {"a key after beyond the look", two("n", STATE_IDLE, {longMessage}, "a"), "n"},
        {"a key after too long to hint", two("n", STATE_IDLE, {}, longKey.c_str()), "n"},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<char> bytes = k.bytes;
        // Without these extra bytes a key near the end gives no hint even if it is complete, as
        // the case with room set to false expects. The other cases need the room so that their own
        // reason decides the result.
        if (k.room) bytes.resize(bytes.size() + asx_detail::ASX_LOOK_AHEAD);
        datum d{bytes.data(), static_cast<int>(bytes.size())};
        ZvStream s(d, XDR_DECODE);
        // The key's longest hint plus its terminating null; hintNext fills it with the next key.
        char next[asx_detail::ASX_HINT_KEY_LENGTH + 1] = "";
        const asx_detail::KeysAhead keys = asx_detail::hintNext<ZvMachine, Status>(s, next);
        EXPECT_EQ(keys.next, k.next != nullptr ? k.next : "");
        if (k.next != nullptr) {
            EXPECT_STREQ(next, k.next);
        }
        EXPECT_EQ(keys.after, k.after != nullptr ? k.after : "");
        // The position has not moved, so the real read that follows still meets the whole item.
        EXPECT_EQ(xdr_getpos(s.xdrs()), 0u);
    }
}

// Before a set's first key, the look finds that key and the one after it,
// which no item before them tells, and reads nothing.
TEST(AttributedSetStreamTest, TheFirstLookFindsASetsFirstTwoKeysAndReadsNothing) {
    // The stream stands before the first key here, not after a type. The first key is therefore
    // found even when its item's status is refused, while the second, which lies behind that
    // status, is not.
    struct Case {
        const char *what;
        std::vector<char> bytes;  // a set's items
        const char *next;         // null: no hint
        const char *after;
    } cases[] = {
        {"two keys", Craft().fastItem("first", STATE_RUNNING).text("second.example").bytes(),
         "first", "second.example"},
        {"one key", Craft().fastItem("first", STATE_RUNNING).end().bytes(), "first", nullptr},
        {"no key", Craft().end().bytes(), nullptr, nullptr},
        {"a first key that is no text", Craft().i(ZV_IntegerType).i(5).bytes(), nullptr, nullptr},
        {"a refused status first", Craft().fastItem("first", 99).text("second").bytes(), "first",
         nullptr},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<char> bytes = k.bytes;
        // Room after the items, so that the end of the bytes does not suppress a hint.
        bytes.resize(bytes.size() + asx_detail::ASX_LOOK_AHEAD);
        datum d{bytes.data(), static_cast<int>(bytes.size())};
        ZvStream s(d, XDR_DECODE);
        const asx_detail::KeysAhead keys = asx_detail::hintFirst<ZvMachine, Status>(s);
        EXPECT_EQ(keys.next, k.next != nullptr ? k.next : "");
        EXPECT_EQ(keys.after, k.after != nullptr ? k.after : "");
        EXPECT_EQ(xdr_getpos(s.xdrs()), 0u);
    }
}

// An answer read where the look ahead finds every next key and where it
// finds none (the same bytes off a word's boundary, where the stream holds
// nothing in place) gives the same sets in the same order, the same lines
// in the same order and the same reference counts.
TEST(AttributedSetStreamTest, TheLookAheadChangesNothingButTheTiming) {
    const char *names[] = {"ahead-a.example", "ahead-b.example", "ahead-c.example"};
    std::vector<Machine *> known;
    for (const char *n : names) known.push_back(Machine::add_machine(n));
    auto answer = [](std::initializer_list<std::function<void(Craft &)>> items) {
        Craft c;
        // Locate 1 and UPDATE_OR_APPEND lead, and 4242 follows the end marker to show that the
        // stream stayed in step.
        c.i(1).i(UPDATE_OR_APPEND);
        for (const auto &item : items) item(c);
        return c.end().i(4242).bytes();
    };
    auto item = [](const char *key, int state, int messages = 0) {
        // Captures by value, since the returned function runs inside answer, after this call's
        // parameters are gone.
        return [=](Craft &c) {
            c.text(key).i(ZV_MachineType).i(state).i(messages);
            for (int m = 0; m < messages; m++) c.raw(("said " + std::to_string(m)).c_str());
        };
    };
    // The two failing answers have a known machine behind the item that fails. A reference taken
    // for it ahead of time and not given back would show in the counts.
    struct Case {
        const char *what;
        std::vector<char> bytes;
        int read;  // readBack's answer
    } cases[] = {
        {"known machines",
         answer({item(names[0], STATE_RUNNING, 2), item(names[1], STATE_IDLE),
                 item(names[2], STATE_COMPLETED, 1)}),
         4242},
        {"a repeated key",
         answer({item(names[0], STATE_RUNNING), item(names[0], STATE_COMPLETED, 1),
                 item(names[1], STATE_IDLE)}),
         4242},
        {"an unknown machine after known ones",
         answer({item(names[0], STATE_RUNNING), item(names[1], STATE_IDLE),
                 item("ahead-nowhere.example", STATE_IDLE), item(names[2], STATE_IDLE)}),
         -1},
        {"a refused status before a known machine",
         answer({item(names[0], STATE_RUNNING), item(names[1], 99), item(names[2], STATE_IDLE)}),
         -1},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        struct Outcome {
            int read;
            std::vector<std::string> sets;
            std::string log;
            std::vector<int> refs;  // while the set is held, then after it
        } outcomes[2];
        for (int off = 0; off < 2; off++) {
            // One byte longer than the answer, so the copy that starts at offset 1 still fits.
            std::vector<char> shifted(k.bytes.size() + 1);
            std::copy(k.bytes.begin(), k.bytes.end(), shifted.begin() + off);
            datum d{shifted.data() + off, static_cast<int>(k.bytes.size())};
            ZvStream s(d, XDR_DECODE);
            // Proves that the two passes really differ: at offset 0 the stream offers its bytes in
            // place, at offset 1 it does not, and the look ahead then finds nothing.
            EXPECT_EQ(heldAhead(s, 4) != nullptr, off == 0) << "held in place only when aligned";
            Outcome &o = outcomes[off];
            {
                MachineSet receiver;
                LogCapture log;
                const int rc = receiver.routeFastPath(s);
                int after = -2;
                // The same codes as readBack, which cannot be used here because it would read from
                // the start of its own aligned copy.
                o.read = !rc ? -1 : (s.route(after) ? after : -2);
                o.sets = contents(receiver);
                o.log = log->text();
                // Six numbers in the end: three while the receiver holds its machines, and three
                // after it is gone.
                for (Machine *m : known) o.refs.push_back(m->display_ref());
            }
            for (Machine *m : known) o.refs.push_back(m->display_ref());
        }
        EXPECT_EQ(outcomes[0].read, k.read);
        EXPECT_EQ(outcomes[1].read, k.read);
        EXPECT_EQ(outcomes[0].sets, outcomes[1].sets);
        // Even the failing answers leave the machines read before the failure in the set, so the
        // comparison above is never one of two empty sets.
        EXPECT_FALSE(outcomes[0].sets.empty());
        EXPECT_EQ(outcomes[0].log, outcomes[1].log);
        EXPECT_EQ(outcomes[0].refs, outcomes[1].refs);
    }
    for (Machine *m : known) m->rel_ref("test");
}

// A set read under locate takes the same machines and references whether
// its look-ups are traced or quiet (no category asks for a line): one
// reference an entry, none kept for a repeated key or a short name of a
// machine already held, all given back with the set. Traced, the look-up and
// the entry write their reference lines as they always have.
TEST(AttributedSetStreamTest, TracedAndQuietLookupsTakeTheSameReferences) {
    const char *names[] = {"quiet-a.example", "quiet-b.example"};
    std::vector<Machine *> known;
    for (const char *n : names) known.push_back(Machine::add_machine(n));
    Craft in;
    // Under CLEAR_LIST every item is looked up, held or not.
    in.i(1).i(CLEAR_LIST).fastItem(names[0], STATE_RUNNING).fastItem(names[1], STATE_IDLE);
    // The third item repeats the first key, and the fourth names the second machine by its short
    // name, so four look-ups lead to two entries.
    in.fastItem(names[0], STATE_COMPLETED).fastItem("quiet-b", STATE_RUNNING).end();
    const std::vector<char> bytes = in.bytes();
    struct Case {
        uint64_t enabled;
        // With tracing on, four look-ups and two new entries take 6 references, and the look-ups'
        // four are given back; 6 - 4 leaves 2, one for each entry.
        int plus, minus;  // "+REF(MACHINE)" and "-REF(MACHINE)" lines of the read
    } cases[] = {
        {0, 0, 0},
        {DBG_REFCOUNT | DBG_MACHINE, 6, 4},
        {DBG_LOCKING, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.enabled);
        std::vector<int> before;
        for (Machine *m : known) before.push_back(m->display_ref());
        {
            MachineSet receiver;
            LogCapture log(k.enabled);
            EXPECT_EQ(readBack(bytes, [&](ZvStream &s) { return receiver.routeFastPath(s); }), -2);
            EXPECT_EQ(contents(receiver), (std::vector<std::string>{"quiet-a.example:COMPLETED:",
                                                                    "quiet-b.example:RUNNING:"}));
            for (size_t i = 0; i < known.size(); i++)
                EXPECT_EQ(known[i]->display_ref(), before[i] + 1) << names[i];
            // Read while the receiver still lives, so the references its destruction gives back
            // are not among the counted lines.
            const std::string text = log->text();
            auto count = [&](const std::string &what) {
                int n = 0;
                // Going on from at + 1 finds each occurrence, also several within one line.
                for (size_t at = text.find(what); at != std::string::npos;
                     at = text.find(what, at + 1))
                    n++;
                return n;
            };
            EXPECT_EQ(count("+REF(MACHINE)"), k.plus) << text;
            EXPECT_EQ(count("-REF(MACHINE)"), k.minus) << text;
            // Each of the four look-ups takes and releases the registry's lock.
            if (k.enabled == DBG_LOCKING) {
                EXPECT_EQ(count("Releasing lock on MachineSync"), 4) << text;
            }
        }
        // The counts return to their start in the quiet case as well, where no log line could show
        // a reference left over.
        for (size_t i = 0; i < known.size(); i++)
            EXPECT_EQ(known[i]->display_ref(), before[i]) << names[i];
    }
    for (Machine *m : known) m->rel_ref("test");
}

TEST(AttributedSetStreamTest, FetchKnowsOnlyTheLocateSetting) {
    MachineSet set;
    // A value other than the 0 and 1 used elsewhere, so the element must carry what the set holds.
    set.locate = 7;
    Element *e = set.fetch(ZV_VarAttributedListLocate);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->to_int(), 7);
    // fetch hands the element to its caller, who has to release it.
    e->deallocate();
    LogCapture log(DBG_DETAIL);
    // The items tag is valid in the stream but is no setting that fetch can return, so the answer
    // is null and a line is written to the log.
    EXPECT_EQ(set.fetch(ZV_VarAttributedListItems), nullptr);
    EXPECT_TRUE(log->contains("7342-568")) << log->text();
}

}  // namespace
