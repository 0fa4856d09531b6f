// The central manager's step scans and its walks over reporting machines.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cm/queue/ScanSteps.h"
#include "cm/step/cmJob.h"
#include "lib/fwork/Debug.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// Accepts a step unless its id is a key of refused; count() tests for the key alone, so the mapped
// number plays no part. Each scan test hands a Recorder and an empty list to a scan, compares the
// ids that come back in order, and then calls the inherited process_step_list, which gives back
// the reference the scan took for each listed step.
class Recorder : public ScanSteps {
public:
    int check_step(cmStep *s) override { return refused.count(s->id()) == 0; }
    std::map<std::string, int> refused;
};

std::vector<std::string> ids(SimpleVector<cmStep *> &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.size(); i++) out.push_back(list[i]->id());
    return out;
}

// Reads the reference count without changing it: the probe raises it by one and rel_ref returns
// what is left after the release. The step must already be held elsewhere, or the probe's release
// would be the last one.
int refs(cmStep *s) {
    s->get_ref("probe");
    return s->rel_ref("probe");
}

// Both configuration reads in SetUp start with these records, so the two differ in their machine
// list alone.
const char *const RECORDS =
    "SYSPRIO = 50\n"
    "user default {\n}\ngroup default {\n}\n"
    "class default {\n  user default {\n  }\n}\n"
    "class batch {\n  user default {\n  }\n}\n"
    "class small {\n  user default {\n  }\n}\n";

// Adds machines and a record of every place a step was filed to the admission fixture. The trees
// filled through into() hold no reference, so each filing is noted and undone in TearDown before
// the base class cleans up.
class ScanStepsCmTest : public AdmissionFixture {
protected:
    // Reads the configuration twice to get a machine that has left it. The reference taken on gone
    // between the reads keeps the object usable after the second read, which no longer names it.
    void SetUp() override {
        AdmissionFixture::SetUp();
        const std::string machines = "machine node1 {\n}\nmachine node2 {\n}\nmachine node3 {\n}\n";
        ASSERT_EQ(readTestConfiguration(RECORDS + machines + "machine gone {\n}\n"), 0);
        gone = held("gone");
        ASSERT_EQ(readTestConfiguration(RECORDS + machines), 0);
        ASSERT_FALSE(gone->isCurrent());
        for (const char *n : {"node1", "node2", "node3"}) node.push_back(held(n));
    }
    // Empties the containers before the machines are released, because the run and pending trees
    // noted in placed are members of those machines. The base class comes last, when no container
    // filled here still points to a step.
    void TearDown() override {
        for (auto &[path, s] : placed) {
            // locate_value leaves the path standing on the step, and delete_element removes the
            // element it stands on. A step that is no longer in the tree is passed over.
            if (path->locate_value(s, nullptr) != nullptr) path->delete_element();
        }
        for (cmStep *s : deferred) process->deferredqueue.dequeue(s);
        for (cmStep *s : indexed) {
            string key(s->id());
            process->global_steppath.dequeue(&key);
        }
        for (cmStep *s : scheddSteps) node[0]->schedd_steppath.dequeue(s);
        for (cmJob *j : jobs) {
            string key(j->id());
            process->jobpath.dequeue(&key);
            j->rel_ref("test");
        }
        for (cmMachine *m : machines) m->rel_ref("test");
        AdmissionFixture::TearDown();
    }
    // Finds a machine by name and keeps the reference that comes with it until TearDown releases
    // it under "test". A name that is not found fails the test and is not recorded, so there is no
    // null to release.
    cmMachine *held(const char *name) {
        auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        EXPECT_NE(m, nullptr) << name;
        if (m != nullptr) machines.push_back(m);
        return m;
    }
    // Puts the step into a tree that keeps no reference of its own.
    cmStep *into(BTreePath<cmStep, cmStep> &path, cmStep *s) {
        path.insert_element(s);
        placed.emplace_back(&path, s);
        return s;
    }
    // Replaces the id the base fixture gave the step. This has to happen before the step is filed,
    // since the indexes and the expected lists go by id.
    cmStep *named(const char *id, const char *user = "ann", const char *cls = "batch") {
        cmStep *s = step(user, cls, 0, 0);
        s->id(id);
        return s;
    }

    // Left out of the second configuration but still referenced.
    cmMachine *gone = nullptr;
    // node1, node2 and node3 at indexes 0, 1 and 2.
    std::vector<cmMachine *> node;
    std::vector<cmMachine *> machines;
    // The tree beside the step, as one test fills trees of several machines and classes.
    std::vector<std::pair<BTreePath<cmStep, cmStep> *, cmStep *> > placed;
    // Three lists because the removal differs: the delay queue and the daemon's index take the
    // step, the global index takes its id.
    std::vector<cmStep *> deferred, indexed, scheddSteps;
    std::vector<cmJob *> jobs;
};

TEST_F(ScanStepsCmTest, TheFullScanVisitsEveryContainerOnceAndSkipsMachinesThatLeft) {
    into(node[0]->runpath, named("r.1.0"));
    into(node[0]->pendingpath, named("p.1.0"));
    into(node[1]->runpath, named("r.2.0"));
    // This step must be missing from both expected lists, although its machine object still
    // exists.
    into(gone->runpath, named("g.1.0"));
    ClassRec *batch = process->classpath.do_get("batch");
    ClassRec *small = process->classpath.do_get("small");
    into(batch->waitpath, named("w.1.0"));
    into(batch->notqueuedpath, named("n.1.0"));
    into(small->waitpath, named("w.2.0", "ann", "small"));
    cmStep *d = named("d.1.0");
    d->holdUntil(time(nullptr) + 86400);  // not released while the test runs
    ASSERT_EQ(process->deferredqueue.enqueue(d), 1);
    deferred.push_back(d);
    into(cm::holdpath, named("h.1.0"));
    into(cm::completedpath, named("c.1.0"));

    // The order in out is part of the check: machines by name with running before pending, then
    // classes with waiting before not queued, then deferred, held and completed steps. Accepting
    // all gives r.1.0 and p.1.0 from node1, r.2.0 from node2, w.1.0 and n.1.0 from batch, and
    // w.2.0 from small.
    const struct {
        const char *name;
        std::map<std::string, int> refused;
        std::vector<std::string> out;
    } cases[] = {
        {"all accepted",
         {},
         {"r.1.0", "p.1.0", "r.2.0", "w.1.0", "n.1.0", "w.2.0", "d.1.0", "h.1.0", "c.1.0"}},
        {"the visitor decides",
         {{"p.1.0", 1}, {"n.1.0", 1}, {"d.1.0", 1}},
         {"r.1.0", "r.2.0", "w.1.0", "w.2.0", "h.1.0", "c.1.0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<cmStep *, int> before;
        // The counts are taken anew for each case, so the check below sees just the one reference
        // this scan adds.
        for (cmStep *s : steps) before[s] = refs(s);
        LogCapture log(DBG_LOCKING);
        Recorder v;
        v.refused = c.refused;
        SimpleVector<cmStep *> list;
        process->scan_steps(&list, &v);
        EXPECT_EQ(ids(list), c.out);
        EXPECT_TRUE(log->contains(" LOCK: classpath released for scan_steps - all\n"));
        EXPECT_TRUE(log->contains(" LOCK: deferred released for scan_steps - all\n"));
        for (int i = 0; i < list.size(); i++)
            EXPECT_EQ(refs(list[i]), before[list[i]] + 1) << list[i]->id();
        // Without this release the listed steps would keep the scan's reference beyond the test.
        v.process_step_list(&list);
    }
    // The queues lock is free again.
    cm::thecm->lockQueues("test");
    cm::thecm->unlockQueues("test");
}

TEST_F(ScanStepsCmTest, TheJobScanKeepsTheIndexedStepsTheVisitorAccepts) {
    cmJob *job = dynamic_cast<cmJob *>(Job::createNew());
    ASSERT_NE(job, nullptr);
    job->get_ref("test");
    job->scheddHost("node1");
    job->number(7);
    // The id is built from the host and the number, so both are set first; here it becomes
    // node1.7, the name the scan is given.
    job->createId();
    jobs.push_back(job);
    string key(job->id());
    ASSERT_EQ(process->jobpath.enqueue(job, &key), 1);
    std::vector<cmStep *> members;
    for (const char *id : {"node1.7.0", "node1.7.1", "node1.7.2", "node1.7.3"}) {
        cmStep *s = named(id);
        job->addStep(s);
        members.push_back(s);
    }
    // node1.7.2 stays a member of the job but out of the global index, so the scan must leave it
    // out even though the visitor would accept it.
    for (int i : {0, 1, 3}) {
        string id(members[i]->id());
        ASSERT_EQ(process->global_steppath.enqueue(members[i], &id), 1);
        indexed.push_back(members[i]);
    }

    Recorder v;
    v.refused["node1.7.1"] = 1;
    SimpleVector<cmStep *> list;
    process->scan_steps(&list, "node1.7", &v);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"node1.7.0", "node1.7.3"}));
    // test, job, index and the list's; the refused one has no list reference.
    EXPECT_EQ(refs(members[0]), 4);
    EXPECT_EQ(refs(members[1]), 3);
    v.process_step_list(&list);
    EXPECT_EQ(refs(members[0]), 3);

    SimpleVector<cmStep *> none;
    // No job has this id, and the scan leaves the list empty.
    process->scan_steps(&none, "node1.8", &v);
    EXPECT_EQ(none.size(), 0);
}

TEST_F(ScanStepsCmTest, TheUserScanWalksEachClassAdmittedThenNotQueued) {
    cmStep *a1 = named("a.1.0", "ann", "batch");
    cmStep *n1 = named("n.1.0", "ann", "batch");
    cmStep *a2 = named("a.2.0", "ann", "small");
    cmStep *other = named("o.1.0", "bob", "batch");
    // The small step goes in before the batch ones, so the expected order can come from the walk
    // over the classes and not from the order of insertion.
    into(a2->uclass_rec->steppath, a2);
    into(n1->uclass_rec->notqueuedpath, n1);
    into(a1->uclass_rec->steppath, a1);
    into(other->uclass_rec->steppath, other);

    Recorder v;
    SimpleVector<cmStep *> list;
    // This scan runs under the queues lock of its caller, whereas the full scan above is called
    // without it.
    cm::thecm->lockQueues("test");
    cm::scan_steps(&list, a1->user_rec, &v);
    cm::thecm->unlockQueues("test");
    EXPECT_EQ(ids(list), (std::vector<std::string>{"a.1.0", "n.1.0", "a.2.0"}));
    v.process_step_list(&list);
}

TEST_F(ScanStepsCmTest, TheMachineScanSelectsFromItsJobQueueDaemonsSteps) {
    for (const char *id : {"node1.1.0", "node1.2.0", "node1.3.0"}) {
        cmStep *s = named(id);
        // The daemon's index of the machine is the sole source here: these steps are in no run,
        // pending or class queue.
        ASSERT_EQ(node[0]->schedd_steppath.enqueue(s, s), 1);
        scheddSteps.push_back(s);
    }
    Recorder v;
    v.refused["node1.2.0"] = 1;
    SimpleVector<cmStep *> list;
    cm::scan_steps(&list, node[0], &v);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"node1.1.0", "node1.3.0"}));
    v.process_step_list(&list);
}

// A callback that notes whom it was called for and answers from a table. The walk passes the Walk
// itself through the void pointer, and a null machine, as the cluster call gives, is noted as
// (cluster).
struct Walk {
    std::map<std::string, int> answer;  // 1 for a machine not named
    std::vector<std::string> visited;
    static int call(cmMachine *m, void *arg) {
        auto *w = static_cast<Walk *>(arg);
        std::string name = m == nullptr ? "(cluster)" : m->name();
        w->visited.push_back(name);
        auto it = w->answer.find(name);
        return it == w->answer.end() ? 1 : it->second;
    }
};

TEST_F(ScanStepsCmTest, SendStatusCallsReportedMachinesInNameOrderUntilTheFirstZero) {
    // The result is the answer of the last call made, and 1 if there was none. With node1
    // answering 5 and node2 the default 1 the walk returns 1; with node2 answering 0 it returns 0
    // and node3 is not called.
    const struct {
        const char *name;
        std::vector<bool> reported;  // node1..node3
        std::map<std::string, int> answer;
        std::vector<std::string> visited;
        int result;
    } cases[] = {
        {"every reported machine", {true, false, true}, {}, {"node1", "node3"}, 1},
        {"stops at the first 0", {true, true, true}, {{"node2", 0}}, {"node1", "node2"}, 0},
        {"the first reported answers 0", {false, true, true}, {{"node2", 0}}, {"node2"}, 0},
        {"the last answer is the result",
         {true, true, false},
         {{"node1", 5}},
         {"node1", "node2"},
         1},
        {"none reported", {false, false, false}, {}, {}, 1},
    };
    // Reported but no longer configured, so its name must not turn up in any case.
    gone->machine_flags |= DAEMON_REPORTED;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The machines are shared by the cases, so the flag is cleared as well as set.
        for (int i = 0; i < 3; i++) {
            if (c.reported[i])
                node[i]->machine_flags |= DAEMON_REPORTED;
            else
                node[i]->machine_flags &= ~DAEMON_REPORTED;
        }
        Walk w;
        w.answer = c.answer;
        EXPECT_EQ(cm::send_status(Walk::call, &w), c.result);
        EXPECT_EQ(w.visited, c.visited);
    }

    // After the last case no configured machine is reported, yet the cluster call is still made
    // once and its answer, 7, is handed back unchanged.
    Walk w;
    w.answer["(cluster)"] = 7;
    EXPECT_EQ(cm::send_cluster_status(Walk::call, &w), 7);
    EXPECT_EQ(w.visited, std::vector<std::string>{"(cluster)"});
}

}  // namespace
