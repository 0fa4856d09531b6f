/*
 * Asks the central manager for its jobs and turns the answer into text columns. query builds one
 * request record, sends it under a route word, then decodes elements one at a time until an
 * integer closes the answer; addLines copies what the listing needs out of a job before that job
 * is released. format works on the copied lines alone, so it needs no connection and can be called
 * on any list.
 */
#include "standins/JobListing.h"

#include <algorithm>
#include <memory>

#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/VerifiedRequest.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ElementKinds.h"

namespace {

// Joins names with commas, so "a" and "b" give "a,b". No names give "-", which keeps the column
// visibly filled for a step that runs nowhere.
std::string joined(const Vector<string> &names) {
    std::string out;
    for (int i = 0; i < names.size(); i++) out += (i ? "," : "") + std::string(names[i].c_str());
    return out.empty() ? "-" : out;
}

// Walks the job's steps with the cursor link, which must start out null. An entry that is not a
// Step is passed over. The fields of a Line are strings of their own, so they outlive the job.
void addLines(Job &job, std::vector<JobListing::Line> &lines) {
    Job::step_cursor_t link = nullptr;
    for (JobStep *js = job.getFirstJobStep(link); js != nullptr; js = job.getNextJobStep(link)) {
        auto *step = dynamic_cast<Step *>(js);
        if (step == nullptr) continue;
        lines.push_back({job.id(), job.credentialUser().c_str(), step->id(),
                         step->stepVars().jobClass().c_str(), Step::stateName(step->state()),
                         joined(step->runningOn())});
    }
}

}  // namespace

bool JobListing::query(std::vector<Line> &lines, int &ending, std::string &why) const {
    // The answer's jobs arrive with their steps.
    ContextFactory &factory = context_factory();
    // Registered before the answer is read, since decoding a job or a step needs a way to create
    // the object by its type.
    factory.add_context_allocator(ZV_JobType, []() -> Context * { return Job::createNew(); });
    factory.add_context_allocator(ZV_StepType, []() -> Context * { return Step::createNew(); });
    // The same word goes into the credential and onto the request. They must agree, because a
    // credential is decoded against the word the request came under.
    const int word = zv_route_word(ZV_XactCommand, ZV_XactCM, QueryJobsCmd);
    QueryParms request(CmdParms::CMD_FROM_USER);
    request.flag = QUERY_ALL;
    // Over the Unix socket no credential is made, and munge_socket is not used.
    if (unix_path.empty()) {
        string reason;
        if (!MungeCredential::encode(munge_socket.c_str(), word, request.encryption_data, reason)) {
            why = std::string("no credential: ") + reason.c_str();
            return false;
        }
    }
    std::unique_ptr<ZvStream> answer = VerifiedRequest::send(
        host, port, unix_path, word, [&](ZvStream &s) { return Element::route(s, &request) != 0; },
        why);
    // send was handed why, so the reason is passed on as it stands.
    if (answer == nullptr) return false;
    ZvStream &s = *answer;
    // The loop has no count to go by: it ends at an integer element, or fails at an element that
    // cannot be decoded or is no job. Lines added before a failure stay in the caller's vector.
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(s, e)) {
            why = "the answer ended before its ending integer";
            return false;
        }
        // True says only that the answer was whole; what the integer means is left to the caller.
        if (e->type() == ZV_IntegerType) {
            ending = e->to_int();
            e->deallocate();
            return true;
        }
        auto *job = dynamic_cast<Job *>(e);
        if (job == nullptr) {
            e->deallocate();
            why = "the answer holds something other than jobs";
            return false;
        }
        // The reference keeps the job alive while addLines reads it, and rel_ref gives it up
        // before the next element is decoded, so only one job is held at a time.
        job->get_ref("JobListing::query");
        addLines(*job, lines);
        job->rel_ref("JobListing::query");
    }
}

std::string JobListing::format(const std::vector<Line> &lines) {
    std::vector<Line> all = {{"JOB", "OWNER", "STEP", "CLASS", "STATE", "MACHINES"}};
    all.insert(all.end(), lines.begin(), lines.end());
    // The widths cover five columns. The sixth, the machines, comes last and is not padded, so
    // lines carry no trailing blanks.
    size_t w[5] = {0, 0, 0, 0, 0};
    for (const Line &l : all) {
        const std::string *f[5] = {&l.job, &l.owner, &l.step, &l.job_class, &l.state};
        for (int i = 0; i < 5; i++) w[i] = std::max(w[i], f[i]->size());
    }
    std::string out;
    for (const Line &l : all) {
        const std::string *f[5] = {&l.job, &l.owner, &l.step, &l.job_class, &l.state};
        // Pads to the column's width plus two. With a job column of width 4, "JOB" is followed by
        // 4 - 3 + 2 = 3 blanks.
        for (int i = 0; i < 5; i++) out += *f[i] + std::string(w[i] - f[i]->size() + 2, ' ');
        out += l.machines + "\n";
    }
    return out;
}
