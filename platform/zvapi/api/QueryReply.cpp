/*
 * Turns the bytes of a query's answer into QueryObjects. decodeRecord strips the fragment marks,
 * the byte form of decode wraps the body in a memory stream, and the stream form reads objects
 * until the ending integer. Machine answers take a separate path, since their objects are read
 * attribute by attribute here, while the other kinds arrive as whole elements. A failure leaves
 * the object list empty and a reason in why, so callers see a complete answer or none.
 * registerTypes has to run before the first decode, as none of the decode forms calls it.
 */
#include "platform/zvapi/api/QueryReply.h"

#include <climits>
#include <mutex>
#include <vector>

#include "lib/api/OstrabStat.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/job/JobSummary.h"
#include "lib/job/Step.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Type.h"

namespace {

// An element the answer may not hold: a context goes with its last
// reference, anything else with deallocate.
void drop(Element *e) {
    if (auto *c = dynamic_cast<Context *>(e)) {
        // A context just decoded has not been handed to a QueryObject yet, so a reference is taken
        // here only for its release to let the object go.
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
        case MACHINES:
            return "machine";
        case CLUSTERS:
            return "cluster";
        case JOBQ_SUMMARY:
            return "job queue summary";
        case OSTRABSTAT:
            return "statistics";
        default:
            return "this";
    }
}

bool fail(QueryReply::Objects &objects, string &why, const string &reason) {
    // Clearing also releases the objects already accepted, so no caller works on a partial answer.
    objects.clear();
    why = reason;
    return false;
}

}  // namespace

void QueryReply::registerTypes() {
    // Once: the factory is not to change under another thread's reading.
    static std::once_flag once;
    std::call_once(once, [] {
        ContextFactory &factory = context_factory();
        factory.add_context_allocator(ZV_JobType, []() -> Context * { return Job::createNew(); });
        factory.add_context_allocator(ZV_StepType, []() -> Context * { return Step::createNew(); });
        factory.add_context_allocator(ZV_JobSummaryType,
                                      []() -> Context * { return new JobSummary; });
        factory.add_context_allocator(ZV_OstrabStatType,
                                      []() -> Context * { return new OstrabStat; });
        ZvConfig::add_context_allocators();
    });
}

namespace {

const char *const CUT =
    "the reply ended before its ending integer or broke a bound of the object model";

// A machine of a machine reply, after its type: its attributes, the name
// first, then the end marker. Read into a machine of no registry.
bool readMachine(NetStream &s, std::unique_ptr<QueryObject> &out, string &why) {
    auto *m = new ZvMachine;
    // The wrapper takes its reference at once, so the early returns below release the machine.
    auto object = std::make_unique<QueryObject>(m);
    int spec = ZV_SpecEnd;
    if (!s.route(spec) || spec != ZV_VarMachineName) {
        why = "the reply holds a machine that is not named first";
        return false;
    }
    // Each pass decodes the value of the identifier already read, then reads the next identifier.
    // A name, one more attribute and the end marker thus take two passes. out is set only after
    // the marker, so a cut machine never reaches the caller.
    do {
        if (!m->decode(static_cast<ZV_Specification>(spec), s) || !s.route(spec)) {
            why = CUT;
            return false;
        }
    } while (spec != ZV_SpecEnd);
    out = std::move(object);
    return true;
}

// A machine group, after its type: its name, its machines, the end marker.
bool readGroup(NetStream &s, size_t room, std::unique_ptr<QueryObject> &out, string &why) {
    int spec = 0, n = 0, end = -1;
    Element *e = nullptr;
    if (!s.route(spec) || spec != ZV_VarMachineGroupName || !Element::route_decode(s, e)) {
        why = "the reply holds a machine group that is not named first";
        return false;
    }
    bool text = e->type() == ZV_StringType;
    string name;
    if (text) e->to_string(name);
    drop(e);
    // The member summary, three integers each behind its identifier, comes
    // before the members; it is not kept.
    bool read = text && s.route(spec);
    // Zero to three summary integers are accepted, in whatever order, and the loop stops early at
    // the machines identifier. With all three present, the third pass reads that identifier and
    // leaves it in spec for the test below.
    for (int i = 0; read && i < 3 && spec != ZV_VarMachineGroupMachines; i++) {
        const bool summary = spec == ZV_VarMachineGroupMachineCount ||
                             spec == ZV_VarMachineGroupCurrentMachines ||
                             spec == ZV_VarMachineGroupTasksRunning;
        Element *count = nullptr;
        read = summary && Element::route_decode(s, count);
        if (read) {
            read = count->type() == ZV_IntegerType;
            drop(count);
        }
        read = read && s.route(spec);
    }
    if (!read || spec != ZV_VarMachineGroupMachines || !s.route(n)) {
        why = "the reply holds a machine group without its name or its machines";
        return false;
    }
    // The count is refused before a machine is read, so a large number in a short reply creates no
    // objects.
    if (n < 0 || static_cast<size_t>(n) > room) {
        why = string("the reply holds a machine group of ") + string(n) +
              " machines, beyond the objects a reply may hold";
        return false;
    }
    QueryObject::Members machines;
    for (int i = 0; i < n; i++) {
        int type = 0;
        std::unique_ptr<QueryObject> m;
        // Only plain machines are taken, so groups cannot nest.
        if (!s.route(type) || type != ZV_MachineType) {
            why = "the reply holds a machine group member that is not a machine";
            return false;
        }
        if (!readMachine(s, m, why)) return false;
        machines.push_back(std::move(m));
    }
    if (!s.route(end) || end != ZV_SpecEnd) {
        why = CUT;
        return false;
    }
    out = std::make_unique<QueryObject>(name, std::move(machines));
    return true;
}

// The objects of a machine reply, each behind its type, then the ending
// integer.
bool decodeMachines(NetStream &s, QueryReply::Objects &objects, int &ending, string &why,
                    size_t limit) {
    // Counts groups and the machines in them alike. With a limit of 10 and 4 held, a group gets
    // room for 10 - 4 - 1 = 5 machines, the one being the group itself, and filling it brings held
    // to 10.
    size_t held = 0;
    for (;;) {
        int type = 0;
        if (!s.route(type)) return fail(objects, why, CUT);
        if (type == ZV_IntegerType) {
            if (!s.route(ending)) return fail(objects, why, CUT);
            return true;
        }
        // Tested after the ending integer, so a reply of exactly limit objects can still end. It
        // also keeps held below limit from here on, so the subtraction for a group's room cannot
        // wrap.
        if (held >= limit)
            return fail(objects, why,
                        string("the reply holds more than ") + string(static_cast<int>(limit)) +
                            " objects");
        std::unique_ptr<QueryObject> object;
        bool ok = false;
        if (type == ZV_MachineType)
            ok = readMachine(s, object, why);
        else if (type == ZV_MachineGroupType)
            ok = readGroup(s, limit - held - 1, object, why);
        else
            why = string("the reply holds an object of type ") + type_to_string(type) + " (" +
                  string(type) + "), which a machine query is not answered with";
        if (!ok) {
            objects.clear();
            return false;
        }
        held += 1 + object->members().size();
        objects.push_back(std::move(object));
    }
}

}  // namespace

bool QueryReply::decode(NetStream &s, QueryType type, Objects &objects, int &ending, string &why,
                        size_t limit) {
    objects.clear();
    if (type == MACHINES) return decodeMachines(s, objects, ending, why, limit);
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(s, e)) return fail(objects, why, CUT);
        if (e->type() == ZV_IntegerType) {
            ending = e->to_int();
            e->deallocate();
            return true;
        }
        // At most one cast is tried, the one for the query's kind; for a kind with none, an object
        // other than the ending integer is refused.
        auto *job = type == JOBS ? dynamic_cast<Job *>(e) : nullptr;
        auto *cluster = type == CLUSTERS ? dynamic_cast<ZvCluster *>(e) : nullptr;
        auto *summary = type == JOBQ_SUMMARY ? dynamic_cast<JobSummary *>(e) : nullptr;
        auto *stat = type == OSTRABSTAT ? dynamic_cast<OstrabStat *>(e) : nullptr;
        if (job == nullptr && cluster == nullptr && summary == nullptr && stat == nullptr) {
            // The type is read before the drop, which may destroy the element.
            int t = e->sub_type();
            drop(e);
            return fail(objects, why,
                        string("the reply holds an object of type ") + type_to_string(t) + " (" +
                            string(t) + "), which a " + kindName(type) +
                            " query is not answered with");
        }
        if (objects.size() >= limit) {
            // The element is in no QueryObject yet, so it has to be released by hand.
            drop(e);
            return fail(objects, why,
                        string("the reply holds more than ") + string(static_cast<int>(limit)) +
                            " objects");
        }
        if (job != nullptr)
            objects.push_back(std::make_unique<QueryObject>(job));
        else if (stat != nullptr)
            objects.push_back(std::make_unique<QueryObject>(stat));
        else if (cluster != nullptr)
            objects.push_back(std::make_unique<QueryObject>(cluster));
        else
            objects.push_back(std::make_unique<QueryObject>(summary));
    }
}

bool QueryReply::decode(const char *bytes, size_t size, QueryType type, Objects &objects,
                        int &ending, string &why) {
    // datum carries its length as an int, so a larger size would not survive the cast below.
    if (size > static_cast<size_t>(INT_MAX))
        return fail(objects, why, "the reply is larger than a reply may be");
    // A decoding memory stream only reads its buffer.
    datum d{const_cast<char *>(bytes), static_cast<int>(size)};
    ZvStream s(d, XDR_DECODE);
    return decode(s, type, objects, ending, why);
}

bool QueryReply::decodeRecord(const char *bytes, size_t size, QueryType type, Objects &objects,
                              int &ending, string &why) {
    // A record of one fragment is read where it lies: an answer is mostly
    // written as one, and a copy of it would double the bytes held.
    if (size >= 4) {
        // The mark is four bytes, the highest first: the top bit flags the last fragment and the
        // other 31 give its length. Bytes 80 00 00 0C mean a last fragment of 12, which matches
        // when size is 16. Unsigned bytes keep values from 0x80 up from being sign-extended in the
        // shifts.
        const auto *mark = reinterpret_cast<const unsigned char *>(bytes);
        unsigned int word = (static_cast<unsigned int>(mark[0]) << 24) |
                            (static_cast<unsigned int>(mark[1]) << 16) |
                            (static_cast<unsigned int>(mark[2]) << 8) | mark[3];
        // A record of several fragments, or one whose length does not match, falls through to the
        // loop, which joins it or says why not.
        if ((word & 0x80000000u) != 0 && (word & 0x7fffffffu) == size - 4)
            return decode(bytes + 4, size - 4, type, objects, ending, why);
    }
    std::vector<char> body;
    size_t at = 0;
    // Eight bytes in a first fragment and four in a last give a body of 12, with at ending at 4 +
    // 8 + 4 + 4 = 20. at never passes size, so the subtractions here cannot wrap.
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
