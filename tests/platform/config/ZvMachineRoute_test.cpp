// A machine's attributes written straight from its fields are the bytes of
// the elements fetch gives, and read straight into them they leave the
// machine as the element path leaves it, for every kind of attribute and
// for input the element path refuses.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/config/ZvMachine.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/util/SimpleVector.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/WritePathCheck.h"

namespace {

// Gives a newly allocated array element; whoever receives it must deallocate it, as fill does once
// the machine has been given the list.
Element *texts(const std::vector<std::string> &items) {
    SimpleVector<string> v;
    for (const std::string &t : items) v.insert(string(t.c_str()));
    return Element::allocate_array(ZV_StringType, v);
}

// Every attribute of the stream form given: numbers near the ends of their
// range, texts of odd lengths, a text longer than a gathering buffer,
// lists with empty and long items.
void fill(ZvMachine &m, size_t text_length) {
    // The extremes show a lost sign or a narrowed type: 1 << 40, for example, becomes 0 if cut to
    // 32 bits.
    m.set_startd_configtime(INT_MAX);
    m.set_pages_scanned(LONG_MAX);
    m.set_pages_paged_out(LONG_MIN);
    m.set_pages_paged_in(int64_t{1} << 40);
    m.set_pages_freed(-1);
    m.set_sector(INT_MIN);
    m.set_shuffle_exchange_segment(3);
    m.set_super_segment(4);
    m.set_super_node(5);
    m.set_master_node_exclusive(1);
    m.set_large_page_free(6);
    m.set_free_real_memory(7);
    m.set_disk(int64_t{1} << 35);
    m.set_swap_space(8);
    m.set_custom_metric(-9);
    m.set_startd_running(1);
    m.set_startd_enteredstate(1700000000);
    m.set_startd_microsec_time(999999);
    m.set_hierarchical_level_delay(0.125);
    m.set_tmp(10);
    m.set_keyboard_idle(11);
    // A third has no exact binary form, so a detour through a shorter float or a rounded text
    // would change the bytes, which 0.125 above would not reveal.
    m.set_load_average(-1.0 / 3);
    m.set_real_memory(12);
    m.set_large_page_size(16 << 20);
    m.set_large_page_count(13);
    // The long texts have lengths n, n + 1 and n + 2 so that their XDR padding to four bytes
    // differs. With n = 5 the lengths 5, 6 and 7 take 3, 2 and 1 bytes of padding; with n = 5000
    // they take 0, 3 and 2.
    m.set_opsys(string(std::string(text_length, 'o').c_str()));
    m.set_architecture("x86_64");
    m.set_startd_state("Busy");
    m.setMachineHeartbeatStatusValue(HB_REGION_DOWN);
    Element *features = texts({"f1", "", std::string(text_length + 1, 'f')});
    m.set_feature_list(features);
    features->deallocate();
    Element *steps = texts({"h.1.0", std::string(text_length + 2, 's')});
    m.set_step_list(steps);
    steps->deallocate();
    m.get_reservation_list().insert("r.3.r");
}

// One state of a machine to write or read; text_length has no effect unless filled is set, and
// what labels a failed check.
struct Shape {
    const char *what;
    bool filled;
    size_t text_length;
};

// Shared by the write test and the read test, so a shape added here is checked in both directions.
const Shape SHAPES[] = {
    {"a new machine", false, 0},
    {"every attribute given", true, 5},
    {"texts beyond a gathering buffer", true, 5000},
};

TEST(ZvMachineWrite, EveryAttributeIsTheBytesOfItsElement) {
    for (const Shape &shape : SHAPES) {
        ZvMachine m("node7.example");
        if (shape.filled) fill(m, shape.text_length);
        // The machine block's attributes and the heartbeat status, all but
        // the reservation list and the job-queue daemon's state.
        EXPECT_EQ(write_path::expectSameBytes(m, shape.what, 1 << 20), 33) << shape.what;
        write_path::expectWholeFormAsElements(m, shape.what, 1 << 20);
    }
}

// What a subclass fetches otherwise still travels: the central manager's
// machine gives its reservations, a job-queue daemon's update its state.
class OwnLists : public ZvMachine {
public:
    // Replacing attribute_list narrows the whole form to the four attributes below.
    OwnLists() : ZvMachine("own.example") { attribute_list = ATTRIBUTES; }
    // Two attributes are answered here without looking at the machine's fields, and the rest fall
    // through to the base. The list is allocated anew on each call.
    Element *fetch(ZV_Specification spec) override {
        if (spec == ZV_VarReservationList) return texts({"own.1.r"});
        if (spec == ZV_VarScheddState) return Element::allocate_int(scheddDrained);
        return ZvMachine::fetch(spec);
    }

private:
    // ZV_SpecEnd closes the list. The order is the order on the stream, so the loop in the test
    // below must name the same attributes in the same order.
    static constexpr ZV_Specification ATTRIBUTES[] = {ZV_VarMachineName, ZV_VarReservationList,
                                                      ZV_VarOpSys, ZV_VarScheddState, ZV_SpecEnd};
};

TEST(ZvMachineWrite, WhatASubclassFetchesGoesAsItsElement) {
    OwnLists m;
    // The field holds base.1.r while fetch answers own.1.r, so an attribute written straight from
    // the field has other bytes than one written through fetch.
    m.get_reservation_list().insert("base.1.r");
    MemoryStream out;
    ASSERT_EQ(Element::route(out, &m), 1);
    // The expected form is put together by hand: the type word, each attribute through
    // route_variable, then the end word.
    MemoryStream expected;
    int type = ZV_MachineType, end = ZV_SpecEnd;
    ASSERT_TRUE(expected.route(type));
    for (ZV_Specification spec :
         {ZV_VarMachineName, ZV_VarReservationList, ZV_VarOpSys, ZV_VarScheddState})
        ASSERT_EQ(m.route_variable(expected, spec), 1);
    ASSERT_TRUE(expected.route(end));
    EXPECT_EQ(out.bytes(), expected.bytes());
}

// A machine that reads every attribute through insert, as all did before.
class ElementPath : public ZvMachine {
public:
    using ZvMachine::ZvMachine;
    // The qualified call runs Context's decode whatever ZvMachine does for the attribute. Nothing
    // else is overridden, so a difference between the two classes after the same payload points to
    // decode.
    int decode(ZV_Specification spec, NetStream &s) override { return Context::decode(spec, s); }
};

// The machine's whole form as it now stands.
std::vector<char> state(ZvMachine &m) {
    // The result serves two uses: two machines can be compared by it, and without its type word it
    // is also a payload that m.route can read.
    MemoryStream out(1 << 20);
    EXPECT_EQ(Element::route(out, &m), 1);
    std::vector<char> bytes = out.bytes();
    // The type word says which class wrote it.
    return std::vector<char>(bytes.begin() + 4, bytes.end());
}

// All that a read can be judged by: its return code, the machine's form afterwards and the log
// lines it caused.
struct Read {
    int rc;
    std::vector<char> after;
    std::vector<std::string> lines;
};

// The payload of a machine, read into a machine named as given, from a
// stream that holds its buffer's bytes (held) or one that does not.
template <class M>
Read readInto(const std::vector<char> &payload, const char *name, bool held) {
    M m(name);
    // The machine starts with an opsys and a step of its own, so the comparison shows whether a
    // read replaced, cleared or kept the earlier values, also when it failed midway.
    m.set_opsys("before");
    Element *steps = texts({"kept.1.0"});
    m.set_step_list(steps);
    steps->deallocate();
    // Capture begins after the setup above, so that lines holds only what the read logs.
    LogCapture log(DBG_ALWAYS);
    Read r;
    if (held) {
        // The datum points into this copy without owning it, so the copy has to live until the
        // read is done. It also gives the non-const pointer that the const payload cannot.
        std::vector<char> bytes = payload;
        datum d{bytes.data(), static_cast<int>(bytes.size())};
        ZvStream in(d, XDR_DECODE);
        r.rc = m.route(in);
    } else {
        MemoryStream in;
        in.load(payload);
        r.rc = m.route(in);
    }
    // The lines are taken before state(m) writes the machine out, so anything logged by that write
    // stays out of the comparison.
    r.lines = log->lines();
    r.after = state(m);
    return r;
}

// Each payload is read by both classes in six settings, two kinds of stream times three starting
// names. The names cover a machine without a name, one that already has the name used in the
// payloads here, and one with a different name. Only agreement is checked, not whether the read
// should succeed, so a refused payload passes when both paths refuse it alike.
void expectSameRead(const std::vector<char> &payload, const std::string &what) {
    for (bool held : {true, false}) {
        for (const char *name : {"", "node7.example", "other.example"}) {
            const Read direct = readInto<ZvMachine>(payload, name, held);
            const Read element = readInto<ElementPath>(payload, name, held);
            const std::string where = what + ", into \"" + name + "\"" + (held ? ", held" : "");
            EXPECT_EQ(direct.rc, element.rc) << where;
            EXPECT_EQ(direct.after, element.after) << where;
            EXPECT_EQ(direct.lines, element.lines) << where;
        }
    }
}

// A filled machine's payload (its whole form after the type word).
std::vector<char> payloadOf(size_t text_length) {
    ZvMachine m("node7.example");
    fill(m, text_length);
    return state(m);
}

TEST(ZvMachineRead, EveryAttributeLandsAsThroughItsElement) {
    for (const Shape &shape : SHAPES) {
        ZvMachine m("node7.example");
        if (shape.filled) fill(m, shape.text_length);
        const std::vector<char> payload = state(m);
        expectSameRead(payload, shape.what);
        // And the machine read is the machine written.
        const Read back = readInto<ZvMachine>(payload, "", true);
        EXPECT_EQ(back.rc, 1) << shape.what;
        EXPECT_EQ(back.after, payload) << shape.what;
    }
}

// Hand-made attributes after a valid name.
class Craft {
public:
    // Each payload opens with a complete name attribute, that is its specification, its kind and
    // its value, so the part under test is met after one good attribute. The calls return the
    // object itself and can be chained.
    Craft() : s(1 << 21) { i(ZV_VarMachineName).i(ZV_StringType).text("node7.example"); }
    Craft &i(int v) {
        s.route(v);
        return *this;
    }
    Craft &text(const std::string &t) {
        // The length is passed along because a text can hold a NUL: "a\0b" must go out as three
        // bytes, not one.
        string x(t.c_str(), static_cast<int>(t.size()));
        s.route(x);
        return *this;
    }
    // An int64 takes eight bytes on the stream, twice what i() writes, so a single i() after
    // ZV_Int64Type leaves the value half there.
    Craft &hyper(int64_t v) {
        s.route(v);
        return *this;
    }
    std::vector<char> bytes() { return s.bytes(); }
    // Adds the end word that closes a well-formed payload. Cases that use bytes() instead stop
    // where their last call stopped, which is how input cut short is made.
    std::vector<char> ended() { return i(ZV_SpecEnd).bytes(); }

private:
    MemoryStream s;
};

// Malformed and unusual input must leave the same machine, return code and log lines on both
// paths.
TEST(ZvMachineRead, OtherKindsAndShapesAsThroughTheirElements) {
    struct Case {
        const char *what;
        std::vector<char> payload;
    };
    // A case spells out an attribute word by word: specification, kind, then the value. A list has
    // the item kind and the count before its items, so the list of ints is one item, 4. Some cases
    // promise more than they hold: the cut text gives length 8 and only four bytes, and the
    // unbacked list gives count 1000 and a single item.
    const std::vector<Case> cases = {
        {"an int64 attribute sent as an int", Craft().i(ZV_VarDisk).i(ZV_IntegerType).i(5).ended()},
        {"an int attribute sent as a text",
         Craft().i(ZV_VarSector).i(ZV_StringType).text("3").ended()},
        {"a float attribute sent as an int",
         Craft().i(ZV_VarLoadAverage).i(ZV_IntegerType).i(2).ended()},
        {"a text attribute sent as an int", Craft().i(ZV_VarOpSys).i(ZV_IntegerType).i(1).ended()},
        {"a name sent as an int", Craft().i(ZV_VarMachineName).i(ZV_IntegerType).i(1).ended()},
        {"another machine's name",
         Craft().i(ZV_VarMachineName).i(ZV_StringType).text("b.example").ended()},
        {"a list of ints",
         Craft().i(ZV_VarMachineStepList).i(ZV_ArrayType).i(ZV_IntegerType).i(1).i(4).ended()},
        {"a list of lists", Craft()
                                .i(ZV_VarFeatureList)
                                .i(ZV_ArrayType)
                                .i(ZV_ArrayType)
                                .i(1)
                                .i(ZV_StringType)
                                .i(0)
                                .ended()},
        {"a list of a context kind",
         Craft().i(ZV_VarFeatureList).i(ZV_ArrayType).i(ZV_MachineType).i(0).ended()},
        {"a list beyond the count bound", Craft()
                                              .i(ZV_VarMachineStepList)
                                              .i(ZV_ArrayType)
                                              .i(ZV_StringType)
                                              .i(ZV_MAX_ROUTE_COUNT + 1)
                                              .ended()},
        {"a list of negative count",
         Craft().i(ZV_VarMachineStepList).i(ZV_ArrayType).i(ZV_StringType).i(-1).ended()},
        {"an empty list",
         Craft().i(ZV_VarMachineStepList).i(ZV_ArrayType).i(ZV_StringType).i(0).ended()},
        {"a list whose count the input does not back", Craft()
                                                           .i(ZV_VarMachineStepList)
                                                           .i(ZV_ArrayType)
                                                           .i(ZV_StringType)
                                                           .i(1000)
                                                           .text("a")
                                                           .bytes()},
        {"a list cut in its head",
         Craft().i(ZV_VarMachineStepList).i(ZV_ArrayType).i(ZV_StringType).bytes()},
        {"an adapter list without switch adapters", Craft()
                                                        .i(ZV_VarAdapterList)
                                                        .i(ZV_ArrayType)
                                                        .i(ZV_StringType)
                                                        .i(1)
                                                        .text("en0:ethernet")
                                                        .ended()},
        {"a text cut short", Craft().i(ZV_VarOpSys).i(ZV_StringType).i(8).i(0x41414141).bytes()},
        {"a text beyond the length bound", Craft()
                                               .i(ZV_VarArchitecture)
                                               .i(ZV_StringType)
                                               .i(static_cast<int>(ZV_MAX_STRING_LENGTH + 1))
                                               .ended()},
        {"a text with a NUL",
         Craft().i(ZV_VarStartdState).i(ZV_StringType).text(std::string("a\0b", 3)).ended()},
        {"an int64 cut short", Craft().i(ZV_VarRealMemory).i(ZV_Int64Type).i(1).bytes()},
        {"a float cut short", Craft().i(ZV_VarMachineLevelDelay).i(ZV_FloatType).i(1).bytes()},
        {"an int cut short", Craft().i(ZV_VarKeyboardIdle).i(ZV_IntegerType).bytes()},
        {"a type cut short", Craft().i(ZV_VarKeyboardIdle).bytes()},
        {"a heartbeat status out of range",
         Craft().i(ZV_VarMachineHeartbeatStatus).i(ZV_IntegerType).i(9).ended()},
        {"a job-queue daemon state",
         Craft().i(ZV_VarScheddState).i(ZV_IntegerType).i(scheddDraining).ended()},
        {"an unknown kind", Craft().i(ZV_VarDisk).i(999).i(0).ended()},
        {"extreme values", Craft()
                               .i(ZV_VarPagesFreed)
                               .i(ZV_Int64Type)
                               .hyper(INT64_MIN)
                               .i(ZV_VarSector)
                               .i(ZV_IntegerType)
                               .i(INT_MIN)
                               .ended()},
    };
    for (const Case &c : cases) expectSameRead(c.payload, c.what);
    // Every attribute's bytes cut at each word.
    const std::vector<char> whole = payloadOf(5);
    // XDR items are whole multiples of four bytes, so steps of four reach each boundary between
    // items as well as the words inside longer ones. The first cut is the empty payload; the uncut
    // form is left to the test above.
    for (size_t n = 0; n < whole.size(); n += 4)
        expectSameRead(std::vector<char>(whole.begin(), whole.begin() + n),
                       "the whole form cut to " + std::to_string(n) + " bytes");
}

}  // namespace
