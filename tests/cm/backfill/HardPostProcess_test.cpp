// The cycle's close beyond the top-dog turnover: the visited steps back in
// the global wait queue, the timeline down to the present, and the query
// copies refreshed once a step was considered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/fwork/Debug.h"
#include "tests/cm/backfill/TopDogFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// The log text is matched whole, so this format must agree with the logged line character for
// character, its spelling included.
const char *const REFRESH =
    "void Hard::do_dispatching_post_process(): there are %d steps considered at this "
    "diapatching cycle, update the steps query.\n";

std::string refreshLine(int n) {
    char line[256];
    snprintf(line, sizeof line, REFRESH, n);
    return line;
}

// TopDogTest with query copies switched on. The setting is assigned before the base SetUp so that
// it is already there when the fixture sets itself up.
class QueryCopyPostProcessTest : public TopDogTest {
protected:
    void SetUp() override {
        cluster_config = "COPY_STEP_FOR_QUERY = TRUE\n";
        TopDogTest::SetUp();
    }
    // The pointer is compared under the step's read lock and the answer kept in a local, so the
    // lock is released before returning.
    static bool hasCopy(cmStep *s) {
        ZV_LOCK_READ(s->step_for_query_lock, "step_for_query_lock");
        const bool has = s->getStepForQuery() != nullptr;
        ZV_LOCK_RELEASE(s->step_for_query_lock, "step_for_query_lock");
        return has;
    }
};

TEST_F(QueryCopyPostProcessTest, EveryStepsCopyIsRefreshedOnceAStepWasConsidered) {
    cmStep *a = makeStep("c.1.0", {});
    cmStep *b = makeStep("c.2.0", {});
    string ka("c.1.0"), kb("c.2.0");
    process->global_steppath.enqueue(a, &ka);
    process->global_steppath.enqueue(b, &kb);

    // With nothing considered, the close must neither log nor copy.
    hard->steps_considered = 0;
    LogCapture idle(DBG_DETAIL | DBG_JOBQUEUE);
    hard->do_dispatching_post_process();
    // Only the part after the number is searched, so the line would be found with any count.
    EXPECT_EQ(idle->text().find("steps considered at this"), std::string::npos);
    EXPECT_FALSE(hasCopy(a));

    // The count differs from the two steps in the path: the line reports the counter, once for the
    // cycle, while the refresh covers both steps.
    hard->steps_considered = 5;
    LogCapture log(DBG_DETAIL | DBG_JOBQUEUE);
    hard->do_dispatching_post_process();
    EXPECT_EQ(log->count(refreshLine(5)), 1u) << log->text();
    EXPECT_EQ(hard->steps_considered, 0);
    EXPECT_TRUE(hasCopy(a));
    EXPECT_TRUE(hasCopy(b));
    // The steps leave the path under the same keys and their copies are deleted before the fixture
    // ends them.
    process->global_steppath.dequeue(&ka);
    process->global_steppath.dequeue(&kb);
    a->deleteStepForQuery();
    b->deleteStepForQuery();
}

TEST_F(TopDogTest, CycleEndReturnsVisitedStepsAndEndsTheTimelineAtThePresent) {
    space();
    cmStep *visited = makeStep("v.1.0", {});
    process->secondary_globalwaitpath.enqueue(visited, nullptr);
    // Beside the present at index 0 these become 1 and 2. The current one is set to the last, so
    // the close has both the number and the index to bring back.
    hard->addVirtualSpace(NOW + 100);
    hard->addVirtualSpace(NOW + 200);
    virtual_spaces().setCurrentVirtualSpace(2);
    // Without query copies the count is left for whoever keeps them.
    hard->steps_considered = 3;

    hard->do_dispatching_post_process();
    EXPECT_EQ(process->secondary_globalwaitpath.count(), 0);
    EXPECT_EQ(process->globalwaitpath.count(), 1);
    EXPECT_EQ(process->globalwaitpath.first(), visited);
    VirtualSpaces &vs = virtual_spaces();
    EXPECT_EQ(vs.getNumberVirtualSpaces(), 1);
    EXPECT_EQ(vs.getCurrentVirtualSpace(), 0);
    EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 0);
    EXPECT_EQ(hard->steps_considered, 3);
    EXPECT_EQ(process->_cas, nullptr);
    process->globalwaitpath.dequeue(visited);
}

// Whichever queue holds more, every visited step comes back into the
// global wait queue in the queues' order, once, with the one reference an
// index holds; the secondary queue is left empty.
TEST_F(TopDogTest, VisitedStepsComeBackInOrderWhateverThePassLeftInTheQueue) {
    struct Case {
        const char *name;
        std::vector<int> left, visited;  // StepCnt of each step
    };
    // The StepCnt values of the two queues interleave, so appending one queue to the other would
    // show. In the third case 1 must go ahead of everything left and 3 between 2 and 4.
    const Case cases[] = {
        {"the pass emptied the queue", {}, {1, 2, 3, 4}},
        {"fewer left than visited", {3}, {1, 2, 4, 5}},
        {"more left than visited", {2, 4, 5}, {1, 3}},
        {"nothing visited", {1, 2}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cmStep *> all;
        auto add = [&](int count, BTreeManager<cmStep, cmStep> &queue) {
            const std::string id = "v." + std::to_string(count) + ".0";
            cmStep *s = makeStep(id.c_str(), {});
            // Set before the enqueue, since the queue's order is expected to follow StepCnt.
            s->StepCnt = static_cast<unsigned>(count);
            queue.enqueue(s, nullptr);
            all.push_back(s);
        };
        for (int n : c.left) add(n, process->globalwaitpath);
        for (int n : c.visited) add(n, process->secondary_globalwaitpath);
        // Reads the count by taking a reference and giving it back. The extra one is in every
        // reading, so readings compare equal when nothing changed.
        auto references = [](cmStep *s) {
            const int n = s->get_ref("test");
            s->rel_ref("test");
            return n;
        };
        // Taken while each step is in exactly one queue. An equal count afterwards means the move
        // neither leaked nor dropped a reference.
        std::vector<int> before;
        for (cmStep *s : all) before.push_back(references(s));

        hard->do_dispatching_post_process();
        EXPECT_EQ(process->secondary_globalwaitpath.count(), 0);
        std::vector<int> order;
        BTreeManager<cmStep, cmStep>::Level level;
        for (cmStep *s = process->globalwaitpath.first(level); s != nullptr;
             s = process->globalwaitpath.next(level))
            order.push_back(static_cast<int>(s->StepCnt));
        // Both lists merged and sorted: {2, 4, 5} and {1, 3} give 1 to 5. A lost step would
        // shorten the walked order, a duplicate lengthen it.
        std::vector<int> expected = c.left;
        expected.insert(expected.end(), c.visited.begin(), c.visited.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(order, expected);
        for (size_t i = 0; i < all.size(); i++) EXPECT_EQ(references(all[i]), before[i]);
        // Empties the queue, or the next case would find these steps in its order.
        for (cmStep *s : all) process->globalwaitpath.dequeue(s);
    }
}

}  // namespace
