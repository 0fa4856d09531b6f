// A job answer of 100,000 one-step jobs: written in the jobs' stream form,
// as the central manager writes its answer, and read into query objects by
// the query interface's reader, in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/sdo/Element.h"
#include "platform/zvapi/api/QueryReply.h"

namespace {

constexpr int JOB_COUNT = 100000;

std::vector<Job *> &jobs() {
    static std::vector<Job *> *made = [] {
        auto *v = new std::vector<Job *>;
        for (int i = 1; i <= JOB_COUNT; i++) {
            Job *job = Job::createNew();
            job->get_ref("bench");
            job->scheddHost("bench.host");
            job->number(i);
            job->createId();
            job->credentialUser("alice");
            Step *step = Step::createNew();
            step->id((std::string(job->id()) + ".0").c_str());
            job->addStep(step);
            v->push_back(job);
        }
        return v;
    }();
    return *made;
}

// A memory stream that tells how much it wrote.
class CountingStream : public ZvStream {
public:
    using ZvStream::ZvStream;
    size_t written() { return xdr_getpos(stream); }
};

// The answer into buffer; its length, or 0 when it did not fit.
size_t writeAnswer(std::vector<char> &buffer) {
    datum d{buffer.data(), static_cast<int>(buffer.size())};
    CountingStream s(d, XDR_ENCODE);
    for (Job *job : jobs())
        if (!Element::route(s, job)) return 0;
    Element *end = Element::allocate_int(0);
    int ok = Element::route(s, end);
    end->deallocate();
    return ok ? s.written() : 0;
}

std::vector<char> &answer() {
    static std::vector<char> *bytes = [] {
        auto *b = new std::vector<char>(size_t{1} << 28);
        b->resize(writeAnswer(*b));
        return b;
    }();
    return *bytes;
}

void BM_WriteJobAnswer(benchmark::State &state) {
    std::vector<char> buffer(answer().size() + 4096);
    for (auto _ : state) benchmark::DoNotOptimize(writeAnswer(buffer));
    state.SetItemsProcessed(state.iterations() * JOB_COUNT);
}
BENCHMARK(BM_WriteJobAnswer)->Unit(benchmark::kMillisecond);

void BM_ReadJobAnswer(benchmark::State &state) {
    QueryReply::registerTypes();
    const std::vector<char> &bytes = answer();
    for (auto _ : state) {
        QueryReply::Objects objects;
        int ending = -1;
        string why;
        if (!QueryReply::decode(bytes.data(), bytes.size(), JOBS, objects, ending, why) ||
            objects.size() != JOB_COUNT)
            state.SkipWithError(why.c_str());
        state.PauseTiming();
        objects.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * JOB_COUNT);
}
BENCHMARK(BM_ReadJobAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
