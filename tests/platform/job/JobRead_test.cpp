// Reading a job: its own attributes, read straight into their fields, and
// its steps arrive as the element path (each attribute an element inserted)
// leaves them, over every kind each attribute can be sent in, repeated
// attributes, refused values and cut records.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lib/fwork/NetStream.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/Element.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

const ZV_Specification OWN[] = {ZV_VarJobNumber,
                                ZV_VarJobQDate,
                                ZV_VarJobSchedd,
                                ZV_VarJobCredential,
                                ZV_VarJobSubmittingCluster,
                                ZV_VarJobStepType};

struct Kind {
    const char *name;
    std::function<Element *()> make;
};

const Kind KINDS[] = {
    {"int", [] { return Element::allocate_int(-7); }},
    {"int 1", [] { return Element::allocate_int(1); }},
    {"int 2", [] { return Element::allocate_int(2); }},
    {"int64", [] { return Element::allocate_int64((int64_t{1} << 40) + 3); }},
    {"float", [] { return Element::allocate_float(2.5); }},
    {"text", [] { return Element::allocate_string("node7.example"); }},
    {"long text", [] { return Element::allocate_string(std::string(70, 'h').c_str()); }},
    {"empty text", [] { return Element::allocate_string(""); }},
};

// The job as the element path reads it: each attribute through decode,
// which for the job's own is Context's, an element made and inserted.
int elementPath(Job &job, NetStream &s) {
    int type = 0;
    if (!s.route(type) || type != ZV_JobType) return 0;
    for (;;) {
        int spec = ZV_SpecEnd;
        if (!s.route(spec)) return 0;
        if (spec == ZV_SpecEnd) return 1;
        if (!job.decode(static_cast<ZV_Specification>(spec), s)) return 0;
    }
}

// What a reader sees of a job: its fields, and its whole stream form.
std::string view(Job &job) {
    std::string v =
        std::string("id ") + job.id() + " number " + std::to_string(job.number()) + " queued " +
        std::to_string(static_cast<long long>(job.queued())) + " host " + job.scheddHost().c_str() +
        " user " + job.credentialUser().c_str() + " cluster " +
        (job.clusterInfo() == nullptr ? "(none)" : job.submittingCluster().c_str()) + " kind " +
        std::to_string(job.step_type()) + " steps " + std::to_string(job.stepCount());
    MemoryStream out(1 << 20);
    const int rc = Element::route(out, &job);
    const std::vector<char> bytes = out.bytes();
    return v + " encoded " + std::to_string(rc) + " " + std::string(bytes.begin(), bytes.end());
}

struct Read {
    int rc;
    std::string seen;
};

// The bytes read by the job's own route (through route_decode, as an
// answer is read) and by the element path, each into a job that already
// holds a number, a host and a cluster.
Read readBy(const std::vector<char> &bytes, bool own) {
    Job *job = Job::createNew();
    job->get_ref("test");
    job->scheddHost("before");
    job->number(5);
    job->createId();
    Element *cluster = Element::allocate_string("origin");
    job->insert(ZV_VarJobSubmittingCluster, cluster);
    MemoryStream s;
    s.load(bytes);
    Read r;
    if (own) {
        Element *into = job;
        r.rc = Element::route_decode(s, into);
    } else {
        r.rc = elementPath(*job, s);
    }
    r.seen = view(*job);
    job->rel_ref("test");
    return r;
}

void expectSameReads(const std::vector<char> &bytes, const std::string &what) {
    LogCapture quiet;
    const Read own = readBy(bytes, true);
    const Read element = readBy(bytes, false);
    EXPECT_EQ(own.rc, element.rc) << what;
    EXPECT_EQ(own.seen, element.seen) << what;
}

void put(MemoryStream &s, ZV_Specification spec, Element *el) {
    int id = spec;
    s.route(id);
    Element::route(s, el);
    el->deallocate();
}

TEST(JobRead, EveryOwnAttributeInEveryKindArrivesAsItsElementWould) {
    for (ZV_Specification spec : OWN) {
        for (const Kind &k : KINDS) {
            MemoryStream s;
            int type = ZV_JobType, end = ZV_SpecEnd;
            s.route(type);
            put(s, spec, k.make());
            s.route(end);
            expectSameReads(s.bytes(), std::string(specification_name(spec)) + " as " + k.name);
        }
    }
}

// Random records: each attribute given in its own kind or another, some
// twice, steps among them, and each record also cut short at random.
TEST(JobRead, RandomRecordsArriveAsTheElementPathReadsThem) {
    // The steps among the job's attributes are made as an answer's are.
    context_factory().add_context_allocator(ZV_StepType,
                                            []() -> Context * { return Step::createNew(); });
    std::mt19937 rng(4949);
    for (int n = 0; n < 200; n++) {
        MemoryStream s(1 << 20);
        int type = ZV_JobType, end = ZV_SpecEnd;
        s.route(type);
        for (unsigned a = rng() % 10; a > 0; a--) {
            if (rng() % 5 == 0) {
                Step *step = Step::createNew();
                step->get_ref("test");
                step->id(("r." + std::to_string(n) + "." + std::to_string(a)).c_str());
                int id = ZV_VarJobSteps;
                s.route(id);
                Element::route(s, step);
                step->rel_ref("test");
                continue;
            }
            const ZV_Specification spec = OWN[rng() % std::size(OWN)];
            // Mostly the attribute's own kind.
            const bool text = spec == ZV_VarJobSchedd || spec == ZV_VarJobCredential ||
                              spec == ZV_VarJobSubmittingCluster;
            Element *el = nullptr;
            switch (rng() % 4) {
                case 0:
                    el = KINDS[rng() % std::size(KINDS)].make();
                    break;
                default:
                    if (text)
                        el = Element::allocate_string(
                            std::string(rng() % 40, static_cast<char>('a' + rng() % 26)).c_str());
                    else if (spec == ZV_VarJobQDate)
                        el = Element::allocate_int64(static_cast<int64_t>(rng()) << (rng() % 32));
                    else if (spec == ZV_VarJobStepType)
                        el = Element::allocate_int(static_cast<int>(rng() % 3));
                    else
                        el = Element::allocate_int(static_cast<int>(rng()));
            }
            put(s, spec, el);
        }
        s.route(end);
        std::vector<char> bytes = s.bytes();
        expectSameReads(bytes, "record " + std::to_string(n));
        bytes.resize(rng() % bytes.size());
        expectSameReads(bytes, "record " + std::to_string(n) + " cut");
    }
}

}  // namespace
