#include "platform/zvapi/api/QueryReply.h"

#include <climits>
#include <vector>

#include "lib/fwork/NetStream.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Type.h"

namespace {

// An element the answer may not hold: a context goes with its last
// reference, anything else with deallocate.
void drop(Element *e) {
    if (auto *c = dynamic_cast<Context *>(e)) {
        c->get_ref("QueryReply::drop");
        c->rel_ref("QueryReply::drop");
    } else {
        e->deallocate();
    }
}

const char *kindName(QueryType type) {
    switch (type) {
        case JOBS:
            return "job";
        default:
            return "this";
    }
}

bool fail(QueryReply::Objects &objects, string &why, const string &reason) {
    objects.clear();
    why = reason;
    return false;
}

}  // namespace

void QueryReply::registerTypes() {
    ContextFactory &factory = context_factory();
    factory.add_context_allocator(ZV_JobType, []() -> Context * { return Job::createNew(); });
    factory.add_context_allocator(ZV_StepType, []() -> Context * { return Step::createNew(); });
}

bool QueryReply::decode(NetStream &s, QueryType type, Objects &objects, int &ending, string &why,
                        size_t limit) {
    objects.clear();
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(s, e))
            return fail(objects, why,
                        "the reply ended before its ending integer or broke a bound of the "
                        "object model");
        if (e->type() == ZV_IntegerType) {
            ending = e->to_int();
            e->deallocate();
            return true;
        }
        auto *job = type == JOBS ? dynamic_cast<Job *>(e) : nullptr;
        if (job == nullptr) {
            int t = e->sub_type();
            drop(e);
            return fail(objects, why,
                        string("the reply holds an object of type ") + type_to_string(t) + " (" +
                            string(t) + "), which a " + kindName(type) +
                            " query is not answered with");
        }
        if (objects.size() >= limit) {
            drop(e);
            return fail(objects, why,
                        string("the reply holds more than ") + string(static_cast<int>(limit)) +
                            " objects");
        }
        objects.push_back(std::make_unique<QueryObject>(job));
    }
}

bool QueryReply::decode(const char *bytes, size_t size, QueryType type, Objects &objects,
                        int &ending, string &why) {
    if (size > static_cast<size_t>(INT_MAX))
        return fail(objects, why, "the reply is larger than a reply may be");
    std::vector<char> copy(bytes, bytes + size);
    datum d{copy.data(), static_cast<int>(copy.size())};
    ZvStream s(d, XDR_DECODE);
    return decode(s, type, objects, ending, why);
}

bool QueryReply::decodeRecord(const char *bytes, size_t size, QueryType type, Objects &objects,
                              int &ending, string &why) {
    std::vector<char> body;
    size_t at = 0;
    for (bool last = false; !last;) {
        if (size - at < 4) return fail(objects, why, "the reply's record ends inside a mark");
        const auto *mark = reinterpret_cast<const unsigned char *>(bytes + at);
        unsigned int word = (static_cast<unsigned int>(mark[0]) << 24) |
                            (static_cast<unsigned int>(mark[1]) << 16) |
                            (static_cast<unsigned int>(mark[2]) << 8) | mark[3];
        at += 4;
        last = (word & 0x80000000u) != 0;
        size_t length = word & 0x7fffffffu;
        if (length > size - at)
            return fail(objects, why, "the reply's record ends inside a fragment");
        if (body.size() + length > static_cast<size_t>(INT_MAX))
            return fail(objects, why, "the reply is larger than a reply may be");
        body.insert(body.end(), bytes + at, bytes + at + length);
        at += length;
    }
    if (at != size) return fail(objects, why, "the reply holds bytes after its record");
    datum d{body.data(), static_cast<int>(body.size())};
    ZvStream s(d, XDR_DECODE);
    return decode(s, type, objects, ending, why);
}
