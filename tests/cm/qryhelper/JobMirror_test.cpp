// The job mirror: a rebuild replaces what the indexes hold by the fetched
// jobs (the last fetched of one identifier stays), a job whose step a query
// still holds lives on, whole, until the query lets go, and nothing is
// kept once nobody holds it. The refresh interval's rule.
#include "cm/qryhelper/JobMirror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cm/qryhelper/cmQueryHelper.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

class JobMirrorTest : public AdmissionFixture {
protected:
    void SetUp() override {
        log = std::make_unique<LogCapture>(DBG_ALWAYS | DBG_DETAIL | DBG_JOBQUEUE);
        AdmissionFixture::SetUp();
    }
    void TearDown() override {
        UiList<Job> none;
        mirror.rebuild(none);
        EXPECT_EQ(mirror.retired(), 0);
        AdmissionFixture::TearDown();
        log.reset();
    }
    // A job as a fetch leaves it in the list: the fetch's reference, and
    // each step's reference on it.
    void fetched(UiList<Job> &list, int number, int steps, const char *owner = "nobody") {
        std::vector<std::string> ids;
        for (int k = 0; k < steps; k++)
            ids.push_back("node1." + std::to_string(number) + "." + std::to_string(k));
        list.insert_first(made(number, ids, owner));
    }
    cmJob *made(int number, const std::vector<std::string> &step_ids, const char *owner) {
        cmJob *job = dynamic_cast<cmJob *>(Job::createNew());
        job->scheddHost("node1");
        job->number(number);
        job->createId();
        job->credentialUser(owner);
        for (const std::string &id : step_ids) {
            auto *s = new cmStep;
            s->id(id.c_str());
            job->addStep(s);
            s->cm_job = job;
            job->get_ref("test");
        }
        job->get_ref("test");
        return job;
    }
    // Each step of global_steppath as "id/owner of its job#its place in
    // the job's steps".
    std::vector<std::string> pathSteps() {
        std::vector<std::string> out;
        BT_Path::Level level;
        for (cmStep *s = process->global_steppath.first(level); s != nullptr;
             s = process->global_steppath.next(level)) {
            int place = 0;
            Job::step_cursor_t link = nullptr;
            for (JobStep *js = s->job()->getFirstJobStep(link); js != nullptr && js != s;
                 js = s->job()->getNextJobStep(link))
                place++;
            out.push_back(std::string(s->id()) + "/" + s->job()->credentialUser().c_str() + "#" +
                          std::to_string(place));
        }
        return out;
    }
    std::vector<std::string> jobIds() {
        std::vector<std::string> ids;
        BT_Path::Level level;
        for (cmJob *j = process->jobpath.first(level); j != nullptr;
             j = process->jobpath.next(level))
            ids.push_back(j->id());
        return ids;
    }
    std::string owner(const char *job_id) {
        string key(job_id);
        cmJob *j = process->jobpath.find(&key);
        if (j == nullptr) return "";
        std::string who = j->credentialUser().c_str();
        j->rel_ref(nullptr);
        return who;
    }
    int stepCount() { return process->global_steppath.count(); }
    // The owner index's steps of owners, each as "id/owner", or "id/stale"
    // where the path holds another object (or none) under the id.
    std::vector<std::string> ownerSteps(std::vector<const char *> owners) {
        Vector<string> names(0, 5);
        for (const char *o : owners) names.insert(string(o));
        BTreeManager<cmStep, string> &path = process->global_steppath;
        std::vector<cmStep *> steps;
        std::vector<std::string> out;
        path.lock.pr();
        process->steps_by_owner.candidates(names, steps);
        BT_Path::Level level;
        for (cmStep *s : steps) {
            string id(s->id());
            cmStep *in = path.do_find(level, &id);
            out.push_back(std::string(s->id()) + "/" +
                          (in == s ? s->job()->credentialUser().c_str() : "stale"));
            if (in != nullptr) in->rel_ref(nullptr);
        }
        path.lock.v();
        return out;
    }
    size_t destroyed(const std::string &step_id) { return (*log)->count(")" + step_id + "\n"); }

    std::unique_ptr<LogCapture> log;
    JobMirror mirror;
};

TEST_F(JobMirrorTest, ARebuildReplacesTheMirrorAndTheLastFetchedCopyStays) {
    UiList<Job> first;
    fetched(first, 1, 2);
    fetched(first, 2, 1);
    mirror.rebuild(first);
    EXPECT_EQ(first.size(), 0);
    EXPECT_EQ(jobIds(), (std::vector<std::string>{"node1.1", "node1.2"}));
    EXPECT_EQ(stepCount(), 3);
    EXPECT_EQ(
        ownerSteps({"nobody"}),
        (std::vector<std::string>{"node1.1.0/nobody", "node1.1.1/nobody", "node1.2.0/nobody"}));

    // Job 3 twice: the copy fetched last (daemon's) is entered, the other
    // is let go with its steps.
    UiList<Job> second;
    fetched(second, 3, 1, "nobody");
    fetched(second, 3, 1, "daemon");
    mirror.rebuild(second);
    EXPECT_EQ(jobIds(), (std::vector<std::string>{"node1.3"}));
    EXPECT_EQ(owner("node1.3"), "daemon");
    EXPECT_EQ(stepCount(), 1);
    EXPECT_EQ(ownerSteps({"nobody", "daemon"}), (std::vector<std::string>{"node1.3.0/daemon"}));
    // The old mirror is gone, and so is the refused copy with its step.
    EXPECT_EQ(destroyed("node1.1.0"), 1u);
    EXPECT_EQ(destroyed("node1.1.1"), 1u);
    EXPECT_EQ(destroyed("node1.2.0"), 1u);
    EXPECT_EQ(destroyed("node1.3.0"), 1u);
    EXPECT_EQ(mirror.retired(), 0);
}

// Jobs entered one by one as the fetch decodes them: of two steps with one
// identifier the later job's stays, of two in one job the first; the
// path and the owner index agree, and once the mirror is emptied every step
// made is let go once.
TEST_F(JobMirrorTest, OfTwoStepsWithOneIdentifierTheLaterJobsAndTheFirstInAJobStay) {
    struct Job_ {
        int number;
        std::vector<std::string> steps;
        const char *owner;
    };
    const struct {
        const char *name;
        std::vector<Job_> jobs;  // in the order fetched
        std::vector<std::string> path;
    } cases[] = {
        {"one step in two jobs",
         {{1, {"s.a", "s.b"}, "ann"}, {2, {"s.a"}, "bob"}},
         {"s.a/bob#0", "s.b/ann#1"}},
        {"one step twice in a job",
         {{1, {"s.b", "s.a", "s.a"}, "ann"}, {2, {"s.c"}, "bob"}},
         {"s.a/ann#1", "s.b/ann#0", "s.c/bob#0"}},
        {"one job twice, then a third job",
         {{1, {"s.a", "s.c"}, "ann"}, {1, {"s.a"}, "bob"}, {2, {"s.b"}, "cat"}},
         {"s.a/bob#0", "s.b/cat#0", "s.c/ann#1"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        (*log)->clear();
        for (const Job_ &j : k.jobs) mirror.enter(made(j.number, j.steps, j.owner));
        mirror.publish();
        EXPECT_EQ(pathSteps(), k.path);
        std::vector<std::string> owned;
        for (const std::string &step : k.path) owned.push_back(step.substr(0, step.find('#')));
        EXPECT_EQ(ownerSteps({"ann", "bob", "cat"}), owned);
        UiList<Job> none;
        mirror.rebuild(none);
        EXPECT_EQ(mirror.retired(), 0);
        std::map<std::string, size_t> made_of;
        for (const Job_ &j : k.jobs)
            for (const std::string &id : j.steps) made_of[id]++;
        for (const auto &[id, n] : made_of) EXPECT_EQ(destroyed(id), n) << id;
    }
}

// A fetch that broke after some jobs were entered: the mirror stays as it
// was, and the entered jobs are let go with their steps.
TEST_F(JobMirrorTest, ADiscardedFetchLeavesTheMirrorAndLetsItsJobsGo) {
    UiList<Job> first;
    fetched(first, 1, 2, "ann");
    mirror.rebuild(first);
    mirror.enter(made(2, {"node1.2.0"}, "bob"));
    mirror.enter(made(1, {"node1.1.0"}, "bob"));
    mirror.discard();
    EXPECT_EQ(jobIds(), (std::vector<std::string>{"node1.1"}));
    EXPECT_EQ(owner("node1.1"), "ann");
    EXPECT_EQ(pathSteps(), (std::vector<std::string>{"node1.1.0/ann#0", "node1.1.1/ann#1"}));
    EXPECT_EQ(ownerSteps({"ann", "bob"}),
              (std::vector<std::string>{"node1.1.0/ann", "node1.1.1/ann"}));
    EXPECT_EQ(destroyed("node1.2.0"), 1u);
    EXPECT_EQ(destroyed("node1.1.0"), 1u);
    // The next refresh starts from empty new indexes.
    UiList<Job> second;
    fetched(second, 3, 1, "cat");
    mirror.rebuild(second);
    EXPECT_EQ(jobIds(), (std::vector<std::string>{"node1.3"}));
    EXPECT_EQ(pathSteps(), (std::vector<std::string>{"node1.3.0/cat#0"}));
    EXPECT_EQ(destroyed("node1.1.1"), 1u);
}

TEST_F(JobMirrorTest, AJobWhoseStepAQueryHoldsLivesUntilTheQueryLetsGo) {
    UiList<Job> first;
    fetched(first, 1, 2);
    mirror.rebuild(first);
    string id("node1.1.1");
    cmStep *held = process->global_steppath.find(&id);
    ASSERT_NE(held, nullptr);

    UiList<Job> none;
    mirror.rebuild(none);
    EXPECT_TRUE(jobIds().empty());
    EXPECT_EQ(mirror.retired(), 1);
    // Whole: the job and both its steps, as the query would send them.
    ASSERT_NE(held->job(), nullptr);
    EXPECT_EQ(held->job()->stepCount(), 2);
    EXPECT_EQ(destroyed("node1.1.0"), 0u);

    held->rel_ref(nullptr);
    mirror.rebuild(none);
    EXPECT_EQ(mirror.retired(), 0);
    EXPECT_EQ(destroyed("node1.1.0"), 1u);
    EXPECT_EQ(destroyed("node1.1.1"), 1u);
}

// A reader that reads the mirror as a query does (global_steppath, its
// owner index, then jobpath, each for read) while refresh after refresh
// swaps two mirrors in turn always sees one of them whole: every step's
// job in jobpath, the jobs of one fetch only, every step under its owner.
TEST_F(JobMirrorTest, AQueryDuringRefreshesSeesOneWholeMirror) {
    constexpr int JOBS = 8, STEPS = 2, ROUNDS = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> views{0};
    std::vector<std::string> torn;
    auto refresh = [&](int round) {
        UiList<Job> list;
        const bool ann = round % 2 == 0;
        for (int n = 1; n <= JOBS; n++)
            fetched(list, ann ? n : JOBS + n, STEPS, ann ? "ann" : "bob");
        mirror.rebuild(list);
    };
    refresh(0);
    std::thread reader([&] {
        Vector<string> owners(0, 5);
        owners.insert(string("ann"));
        owners.insert(string("bob"));
        while (!done.load()) {
            std::set<const cmJob *> jobs_of_steps;
            std::set<std::string> step_ids, owner_ids, job_owners;
            std::vector<cmStep *> candidates;
            size_t jobs = 0;
            bool stepless_job = false;
            ZV_LOCK_READ(process->global_steppath.lock, "global_steppath");
            BT_Path::Level at_step;
            for (cmStep *st = process->global_steppath.first(at_step); st != nullptr;
                 st = process->global_steppath.next(at_step)) {
                step_ids.insert(st->id());
                jobs_of_steps.insert(st->cm_job);
            }
            process->steps_by_owner.candidates(owners, candidates);
            for (cmStep *st : candidates) owner_ids.insert(st->id());
            ZV_LOCK_READ(process->jobpath.lock, "jobpath");
            BT_Path::Level at_job;
            for (cmJob *j = process->jobpath.first(at_job); j != nullptr;
                 j = process->jobpath.next(at_job)) {
                jobs++;
                job_owners.insert(j->credentialUser().c_str());
                if (jobs_of_steps.erase(j) == 0) stepless_job = true;
            }
            ZV_LOCK_RELEASE(process->jobpath.lock, "jobpath");
            ZV_LOCK_RELEASE(process->global_steppath.lock, "global_steppath");
            const bool whole = jobs == JOBS && step_ids.size() == JOBS * STEPS &&
                               job_owners.size() == 1 && jobs_of_steps.empty() && !stepless_job &&
                               owner_ids == step_ids;
            if (!whole && torn.size() < 5)
                torn.push_back(std::to_string(jobs) + " jobs, " + std::to_string(step_ids.size()) +
                               " steps, " + std::to_string(job_owners.size()) + " owners, " +
                               std::to_string(owner_ids.size()) + " by owner, " +
                               std::to_string(jobs_of_steps.size()) +
                               " steps' jobs not in jobpath");
            views++;
        }
    });
    bool reading = true;
    for (int round = 1; round < ROUNDS && reading; round++) {
        refresh(round);
        // The next refresh once the reader saw this one: it reads between
        // and during them, not after the last alone.
        const int seen = views.load();
        reading = waitFor([&] { return views.load() > seen; });
    }
    EXPECT_TRUE(reading);
    done = true;
    reader.join();
    EXPECT_TRUE(torn.empty()) << testing::PrintToString(torn);
}

TEST(QueryHelperInterval, UnsetIsFiveAndBelowOneSecondIsOneWithAWarning) {
    LogCapture log(DBG_ALWAYS);
    struct Case {
        const char *value;
        int seconds;
        bool warned;
    } cases[] = {{nullptr, 5, false}, {"2", 2, false},  {"0", 1, true},
                 {"-3", 1, true},     {"abc", 1, true}, {"", 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        log->clear();
        EXPECT_EQ(cmQueryHelper::refreshInterval(c.value), c.seconds);
        EXPECT_EQ(log->contains("is not a number of seconds of at least 1; the job mirror is "
                                "refreshed every second.\n"),
                  c.warned);
    }
}

}  // namespace
