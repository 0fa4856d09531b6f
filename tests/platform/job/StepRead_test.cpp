// Reading a step and its variables: every attribute, sent in every plain
// kind, arrives as that element converts to its field's kind and leaves every
// other attribute as it was; a step nobody references yet is read without
// taking its messages or waiting-queue lock, a referenced one under them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/sdo/Element.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

bool isLimit(ZV_Specification spec) {
    return spec >= ZV_VarStepVarsFirstLimit &&
           spec < ZV_VarStepVarsFirstLimit + StepVars::LIMIT_COUNT;
}

// An attribute's value as its field's kind reads it.
std::string valueOf(Context &c, ZV_Specification spec) {
    Element *el = c.fetch(spec);
    if (el == nullptr) return "(none)";
    std::string v;
    switch (el->type()) {
        case ZV_IntegerType:
            v = "int " + std::to_string(el->to_int());
            break;
        case ZV_Int64Type:
            v = "int64 " + std::to_string(el->to_int64());
            break;
        default: {
            string text;
            v = std::string("text \"") + el->to_string(text).c_str() + "\"";
        }
    }
    el->deallocate();
    return v;
}

// What a field of the kind of c's attribute makes of el.
std::string converted(Context &c, ZV_Specification spec, Element *el) {
    Element *field = c.fetch(spec);
    ZV_Type kind = field->type();
    field->deallocate();
    if (kind == ZV_IntegerType) return "int " + std::to_string(el->to_int());
    if (kind == ZV_Int64Type) return "int64 " + std::to_string(el->to_int64());
    string text;
    return std::string("text \"") + el->to_string(text).c_str() + "\"";
}

// Every identifier a record of step variables answers fetch for, limits
// aside: those in the variables' range of numbers.
std::vector<ZV_Specification> attributes() {
    LogCapture quiet;
    StepVars v;
    std::vector<ZV_Specification> found;
    for (int id = ZV_VarStepVarsAccount; id < ZV_VarStepVarsAccount + 200; id++) {
        auto spec = static_cast<ZV_Specification>(id);
        if (isLimit(spec)) continue;
        if (Element *el = v.fetch(spec)) {
            el->deallocate();
            found.push_back(spec);
        }
    }
    return found;
}

struct Kind {
    const char *name;
    std::function<Element *()> make;
};

const Kind KINDS[] = {
    {"int", [] { return Element::allocate_int(-7); }},
    {"int64", [] { return Element::allocate_int64((int64_t{1} << 40) + 3); }},
    {"float", [] { return Element::allocate_float(2.5); }},
    {"text", [] { return Element::allocate_string("19 files"); }},
    {"empty text", [] { return Element::allocate_string(""); }},
};

// A context of that type holding one attribute, in the stream form.
void writeOne(MemoryStream &s, int type, ZV_Specification spec, Element *el) {
    int id = spec, end = ZV_SpecEnd;
    ASSERT_TRUE(s.route(type));
    ASSERT_TRUE(s.route(id));
    ASSERT_TRUE(Element::route(s, el));
    ASSERT_TRUE(s.route(end));
    s.rewind();
}

TEST(StepVarsRead, EveryAttributeInEveryKindArrivesAsItsFieldConvertsIt) {
    StepVars untouched;
    const std::vector<ZV_Specification> all = attributes();
    ASSERT_GE(all.size(), 30u);
    for (const ZV_Specification *at = all.data(); at != all.data() + all.size(); at++) {
        for (const Kind &k : KINDS) {
            Element *sent = k.make();
            MemoryStream s;
            writeOne(s, ZV_StepVarsType, *at, sent);
            const std::string want = converted(untouched, *at, sent);
            sent->deallocate();

            StepVars got;
            Element *into = &got;
            ASSERT_TRUE(Element::route_decode(s, into)) << specification_name(*at) << " " << k.name;
            for (ZV_Specification other : all) {
                const std::string expected = other == *at ? want : valueOf(untouched, other);
                EXPECT_EQ(valueOf(got, other), expected)
                    << specification_name(other) << " after " << specification_name(*at) << " as "
                    << k.name;
            }
            EXPECT_FALSE(got.holdsLimits()) << specification_name(*at);
        }
    }
}

// A step variable's text in its raw stream form: the record's type, the
// identifier, the text's kind and length, then the bytes (padded), and the
// record's end when whole.
std::vector<char> rawText(ZV_Specification spec, unsigned int length, const std::string &bytes,
                          bool whole) {
    MemoryStream s;
    int type = ZV_StepVarsType, id = spec, kind = ZV_StringType;
    s.route(type);
    s.route(id);
    s.route(kind);
    s.route(length);
    std::vector<char> out = s.bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (!whole) return out;
    out.resize(out.size() + (4 - bytes.size() % 4) % 4, '\0');
    MemoryStream end;
    int marker = ZV_SpecEnd;
    end.route(marker);
    const std::vector<char> tail = end.bytes();
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The texts kept whole (account, class, group) keep an embedded NUL and
// what follows it; the carried texts are set as C strings and end at it, so
// one that starts with it stays empty and makes no part. A long text
// arrives whole; a length above the bound is refused and logged, a text cut
// short fails. The same from a stream that lends its bytes in place and
// from one off the word boundary.
TEST(StepVarsRead, TextsArriveWholeOrEndAtAnEmbeddedNul) {
    const std::string nul("ab\0cd", 5);
    const std::string longText(700, 'q');
    struct Case {
        const char *what;
        ZV_Specification spec;
        unsigned int length;
        std::string bytes;
        bool whole;
        bool ok;
        std::string value;  // as the field holds it, its length included
        bool texts;         // whether the record holds its carried texts
        const char *logged;
    };
    const Case cases[] = {
        {"account with a NUL", ZV_VarStepVarsAccount, 5, nul, true, true, nul, false, nullptr},
        {"group with a NUL", ZV_VarStepVarsGroup, 5, nul, true, true, nul, false, nullptr},
        {"comment with a NUL", ZV_VarStepVarsComment, 5, nul, true, true, "ab", true, nullptr},
        {"comment starting with a NUL", ZV_VarStepVarsComment, 5, std::string("\0ab\0c", 5), true,
         true, "", false, nullptr},
        {"long class", ZV_VarStepVarsJobClass, 700, longText, true, true, longText, false, nullptr},
        {"long shell", ZV_VarStepVarsShell, 700, longText, true, true, longText, true, nullptr},
        {"empty shell", ZV_VarStepVarsShell, 0, "", true, true, "", false, nullptr},
        {"length above the bound", ZV_VarStepVarsAccount, ZV_MAX_STRING_LENGTH + 1, "", false,
         false, "", false, "Refusing a received length of 1048577 bytes (limit 1048576)."},
        {"text cut short", ZV_VarStepVarsComment, 9, "abcdefgh", false, false, "", false, nullptr},
        {"padding cut short", ZV_VarStepVarsAccount, 5, "abcde", false, false, "", false, nullptr},
    };
    for (const Case &c : cases) {
        const std::vector<char> bytes = rawText(c.spec, c.length, c.bytes, c.whole);
        for (bool aligned : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (aligned ? "" : ", off the word boundary"));
            std::vector<char> shifted(bytes.size() + 1);
            std::copy(bytes.begin(), bytes.end(), shifted.begin() + (aligned ? 0 : 1));
            datum d{shifted.data() + (aligned ? 0 : 1), static_cast<int>(bytes.size())};
            ZvStream s(d, XDR_DECODE);
            LogCapture log(DBG_ALWAYS);
            StepVars got;
            Element *into = &got;
            EXPECT_EQ(Element::route_decode(s, into) != 0, c.ok);
            if (c.logged != nullptr) {
                EXPECT_TRUE(log->contains(c.logged));
            }
            if (!c.ok) continue;
            const string &field = c.spec == ZV_VarStepVarsAccount    ? got.account()
                                  : c.spec == ZV_VarStepVarsGroup    ? got.group()
                                  : c.spec == ZV_VarStepVarsJobClass ? got.jobClass()
                                  : c.spec == ZV_VarStepVarsComment  ? got.comment()
                                                                     : got.shell();
            EXPECT_EQ(std::string(field.c_str(), field.length()), c.value);
            EXPECT_EQ(got.holdsTexts(), c.texts);
        }
    }
}

// The attributes a step's messages and waiting-queue locks guard.
const ZV_Specification GUARDED[] = {ZV_VarStepMessages, ZV_VarStepConsideredAt,
                                    ZV_VarEstimatedStartTime, ZV_VarStepQueueId,
                                    ZV_VarStepQueueIndex};

// The lock lines of a read, by lock.
bool mentions(const std::vector<std::string> &lines, const char *lock) {
    for (const std::string &l : lines)
        if (l.find(lock) != std::string::npos) return true;
    return false;
}

TEST(StepRead, AStepNobodyHoldsIsReadWithoutItsLocksAHeldOneUnderThem) {
    const Kind sent_kinds[] = {
        {"own kind", nullptr},
        KINDS[0],
        KINDS[3],
    };
    for (ZV_Specification spec : GUARDED) {
        for (const Kind &k : sent_kinds) {
            Step model;
            Element *sent = nullptr;
            if (k.make != nullptr) {
                sent = k.make();
            } else {
                // The kind the step sends: a value of it that is not the default.
                Element *own = model.fetch(spec);
                ZV_Type kind = own->type();
                own->deallocate();
                sent = kind == ZV_StringType  ? Element::allocate_string("waiting for 3 hosts")
                       : kind == ZV_Int64Type ? Element::allocate_int64(int64_t{1} << 33)
                                              : Element::allocate_int(41);
            }
            const std::string want = converted(model, spec, sent);
            for (bool held : {false, true}) {
                MemoryStream s;
                writeOne(s, ZV_StepType, spec, sent);
                Step *got = new Step;
                if (held) got->get_ref("test");
                std::vector<std::string> lines;
                {
                    LogCapture log(DBG_LOCKING);
                    Element *into = got;
                    ASSERT_TRUE(Element::route_decode(s, into)) << specification_name(spec);
                    lines = log->lines();
                }
                const bool locked =
                    mentions(lines, "messages lock") || mentions(lines, "waitingqueue lock");
                // A value of another kind goes through insert, under the lock.
                if (held || k.make == nullptr) {
                    EXPECT_EQ(locked, held) << specification_name(spec) << " as " << k.name;
                }
                EXPECT_EQ(valueOf(*got, spec), want)
                    << specification_name(spec) << " as " << k.name << (held ? ", held" : "");
                if (held)
                    got->rel_ref("test");
                else
                    delete got;
            }
            sent->deallocate();
        }
    }
}

}  // namespace
