// The node and initiator counts a step asks for, summed over its node
// requirements.
#include <climits>
#include <cstdint>

#include "cm/step/cmStep.h"
#include "lib/job/Node.h"

namespace {

// A sum past INT_MAX answers INT_MAX, the value that means no limit, so
// that a huge request never wraps into a small or negative one.
int clampedSum(int64_t sum) {
    // The sum arrives in 64 bits, so it can pass INT_MAX before the test: 3,000,000,000 answers
    // 2,147,483,647, while 12 comes back as 12.
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

}  // namespace

// True only when nothing else shapes the request: no host list, no task geometry, no positive
// total task count and blocking left unspecified.
bool cmStep::isScheduleByNodes() {
    StepVars &vars = stepVars();
    return hostListCount() == 0 && taskGeometry().length() == 0 &&
           vars.totalTasksRequested() <= 0 && vars.blocking()._type == Bound<int>::UNSPECIFIED;
}

Node *cmStep::theNode() {
    UiList<Node>::cursor_t nc = nullptr;
    return getFirstNode(nc);
}

// Counts from 0. A negative n, or one at or past the end of the list, answers nullptr.
Node *cmStep::theNode(int n) {
    UiList<Node>::cursor_t nc = nullptr;
    Node *node = getFirstNode(nc);
    for (int i = 0; i < n && node != nullptr; i++) node = getNextNode(nc);
    return n < 0 ? nullptr : node;
}

int cmStep::getMaxNodes() {
    // 0 stands for not yet computed. Once a non-zero sum is stored, later calls skip the walk, so
    // a change to the nodes shows only after max_nodes is set back to 0.
    if (max_nodes != 0) return max_nodes;
    int64_t sum = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) sum += n->taskCount();
    max_nodes = clampedSum(sum);
    return max_nodes;
}

int cmStep::get_minimum_nodes() {
    int64_t sum = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) sum += n->minInstances();
    return clampedSum(sum);
}

int cmStep::get_maximum_nodes() {
    int64_t sum = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) sum += n->maxInstances();
    return clampedSum(sum);
}

int cmStep::get_minimum_initiators() {
    int64_t sum = 0;
    UiList<Node>::cursor_t nc = nullptr;
    // The cast widens before the multiplication: 70,000 instances with 40,000 initiators make
    // 2,800,000,000, which would overflow an int but here is clamped to INT_MAX.
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc))
        sum += static_cast<int64_t>(n->minInstances()) * n->initiatorCount(0);
    return clampedSum(sum);
}

int cmStep::get_maximum_initiators() {
    int64_t sum = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc))
        sum += static_cast<int64_t>(n->maxInstances()) * n->initiatorCount(0);
    return clampedSum(sum);
}
