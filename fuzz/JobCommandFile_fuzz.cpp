// Feeds arbitrary text to the job command file reader. A text is either a
// job of 1 to JCF_MAX_STEPS steps, each of one node with one task whose
// arguments stay within their bound, or one reason line that names the
// file; never both, never neither.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/job/Job.h"
#include "lib/job/JobCommandFile.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const JcfSource source{"fuzz.cmd", "/fuzz/fuzz.cmd", "/fuzz"};
    std::string why;
    Job *job = parseJobCommandText(text, source, why);
    if (job == nullptr) {
        if (why.rfind("fuzz.cmd", 0) != 0 || why.find('\n') != std::string::npos) abort();
        return 0;
    }
    if (!why.empty() || job->stepCount() < 1 || job->stepCount() > JCF_MAX_STEPS) abort();
    if (job->script().size() > text.size() + 1) abort();
    Job::step_cursor_t c = nullptr;
    for (JobStep *s = job->getFirstJobStep(c); s != nullptr; s = job->getNextJobStep(c)) {
        auto *step = dynamic_cast<Step *>(s);
        if (step == nullptr || step->nodeCount() != 1) abort();
        UiList<Node>::cursor_t nc = nullptr;
        Node *node = step->getFirstNode(nc);
        if (node->taskCount() != 1 || node->minInstances() > node->maxInstances()) abort();
        UiList<Task>::cursor_t tc = nullptr;
        Task *task = node->getFirstTask(tc);
        if (task->taskVars().argumentWords().size() > JCF_MAX_ARGS) abort();
        if (task->taskVars().executable().length() == 0) abort();
    }
    job->rel_ref("fuzz");
    return 0;
}
