#include "cm/step/StepOwnerIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"

namespace {

class StepOwnerIndexTest : public ::testing::Test {
protected:
    cmJob *newJob(int number, const char *owner) {
        cmJob *job = dynamic_cast<cmJob *>(Job::createNew());
        job->get_ref("test");
        job->scheddHost("h");
        job->number(number);
        job->createId();
        job->credentialUser(owner);
        jobs.push_back(job);
        return job;
    }
    // A step of job (none: a step of no job), entered into the path.
    cmStep *entered(cmJob *job, const char *id) {
        cmStep *step = new cmStep;
        step->get_ref("test");
        step->id(id);
        if (job != nullptr) job->addStep(step);
        steps.push_back(step);
        string key(id);
        EXPECT_EQ(path.enqueue(step, &key), 1);
        return step;
    }
    std::vector<std::string> candidates(std::vector<const char *> owners) {
        Vector<string> names(0, 5);
        for (const char *o : owners) names.insert(string(o));
        std::vector<cmStep *> out;
        path.lock.pr();
        index.candidates(names, out);
        path.lock.v();
        std::vector<std::string> ids;
        for (cmStep *s : out) ids.push_back(s->id());
        return ids;
    }
    void TearDown() override {
        for (cmStep *s : steps) {
            string key(s->id());
            path.dequeue(&key);
            s->rel_ref("test");
        }
        for (cmJob *j : jobs) j->rel_ref("test");
    }

    cm process;
    BTreeManager<cmStep, string> path{step_id_compare};
    StepOwnerIndex index{path};
    std::vector<cmJob *> jobs;
    std::vector<cmStep *> steps;
};

// The candidates come in the path's order whatever order the steps entered
// and the owners are named in; a step of no job is a candidate for anyone.
TEST_F(StepOwnerIndexTest, AnOwnersStepsComeInThePathsOrder) {
    cmJob *ann = newJob(1, "ann");
    cmJob *bob = newJob(2, "bob");
    entered(bob, "h.2.1");
    entered(ann, "h.1.1");
    entered(nullptr, "h.3.0");
    entered(bob, "h.2.0");
    entered(ann, "h.1.0");
    struct {
        const char *name;
        std::vector<const char *> owners;
        std::vector<std::string> ids;
    } cases[] = {
        {"one owner", {"ann"}, {"h.1.0", "h.1.1", "h.3.0"}},
        {"two owners, one named twice",
         {"bob", "ann", "bob"},
         {"h.1.0", "h.1.1", "h.2.0", "h.2.1", "h.3.0"}},
        {"an owner with no step", {"carl"}, {"h.3.0"}},
        {"no owner", {}, {"h.3.0"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(candidates(c.owners), c.ids);
    }
}

// A step leaves from where it was filed, also once its job's owner reads
// otherwise, and emptying the path empties the index.
TEST_F(StepOwnerIndexTest, AStepLeavesFromWhereItWasFiled) {
    cmJob *ann = newJob(1, "ann");
    cmStep *first = entered(ann, "h.1.0");
    cmStep *second = entered(ann, "h.1.1");
    cmStep *loose = entered(nullptr, "h.3.0");
    ann->credentialUser("bob");
    string key(first->id());
    ASSERT_EQ(path.dequeue(&key), 1);
    EXPECT_EQ(candidates({"ann", "bob"}), (std::vector<std::string>{"h.1.1", "h.3.0"}));

    path.lock.p();
    EXPECT_EQ(path.do_dequeue_entry(loose), 1);
    path.lock.v();
    EXPECT_EQ(candidates({"ann"}), (std::vector<std::string>{"h.1.1"}));

    path.lock.p();
    for (cmStep *s = path.first(); s != nullptr; s = path.next()) s->rel_ref(nullptr);
    path.do_destroy();
    path.lock.v();
    EXPECT_TRUE(candidates({"ann"}).empty());
    steps.clear();
    for (cmStep *s : {first, second, loose}) s->rel_ref("test");
}

// Two indexes that swap their paths' contents swap their owners with them:
// a step that leaves after the swap leaves the index now holding it, and
// an owner goes with its last step.
TEST_F(StepOwnerIndexTest, AfterASwapAStepLeavesTheIndexThatHoldsIt) {
    cmJob *ann = newJob(1, "ann");
    cmJob *bob = newJob(2, "bob");
    entered(bob, "h.2.0");
    BTreeManager<cmStep, string> aside{step_id_compare};
    StepOwnerIndex aside_index{aside};
    std::vector<cmStep *> made;
    for (const char *id : {"h.1.0", "h.1.1"}) {
        cmStep *step = new cmStep;
        step->get_ref("test");
        step->id(id);
        ann->addStep(step);
        made.push_back(step);
        string key(id);
        ASSERT_EQ(aside.enqueue(step, &key), 1);
    }
    path.lock.p();
    path.do_swap(aside);
    path.lock.v();
    // The fixture's path now holds ann's steps, aside bob's.
    std::swap(steps, made);
    EXPECT_EQ(candidates({"ann", "bob"}), (std::vector<std::string>{"h.1.0", "h.1.1"}));

    string key("h.1.0");
    ASSERT_EQ(path.dequeue(&key), 1);
    EXPECT_EQ(candidates({"ann"}), (std::vector<std::string>{"h.1.1"}));
    key = "h.1.1";
    ASSERT_EQ(path.dequeue(&key), 1);
    EXPECT_TRUE(candidates({"ann", "bob"}).empty());

    // bob's step leaves the other index; its owner goes with it.
    std::vector<cmStep *> out;
    Vector<string> names(0, 5);
    names.insert(string("bob"));
    key = "h.2.0";
    aside.lock.pr();
    aside_index.candidates(names, out);
    aside.lock.v();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_STREQ(out[0]->id(), "h.2.0");
    ASSERT_EQ(aside.dequeue(&key), 1);
    out.clear();
    aside.lock.pr();
    aside_index.candidates(names, out);
    aside.lock.v();
    EXPECT_TRUE(out.empty());
    for (cmStep *s : made) s->rel_ref("test");
}

}  // namespace
