// A scheduling window's step, placement and references.
#include "cm/sched/SchedWindow.h"

#include <cstdlib>

#include "cm/place/Accumulator.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"

namespace {
const char *const NO_NAME = "No Name";
}  // namespace

// The count starts at 0, not 1: whoever makes a window takes a reference with get_ref() before
// anyone calls rel_ref(), which would otherwise reach -1 and abort.
SchedWindow::SchedWindow()
    : _stepInWindow(nullptr),
      _expectedStartTime(0),
      _expectedEndTime(0),
      _createdAt(0),
      _consideredAt(0),
      _accumulator(nullptr),
      ref_lock(1, 0, Semaphore::SEM_DEFAULT),
      ref_count(0) {
    resetTimes();
}

SchedWindow::SchedWindow(cmStep *step) : SchedWindow() {
    if (step != nullptr) assignStep(step);
}

SchedWindow::SchedWindow(cmStep *step, long start) : SchedWindow(step) {
    _expectedStartTime = start;
    _expectedEndTime = start;
    // The end is the start plus the remaining seconds: a start of 1000 with 600 left gives 1600.
    // Without a step, the end stays equal to the start.
    if (step != nullptr) _expectedEndTime += step->expectedWallClockRemaining(0);
}

SchedWindow::~SchedWindow() {
    // Clears the step's pointer to this window as well, so that the step is not left pointing at
    // freed memory.
    unassignStep();
    if (_accumulator != nullptr) _accumulator->rel_ref("SchedWindow::~SchedWindow()");
}

int SchedWindow::get_ref(const char *) {
    ref_lock.p();
    int n = ++ref_count;
    ref_lock.v();
    return n;
}

int SchedWindow::rel_ref(const char *) {
    ref_lock.p();
    int n = --ref_count;
    // Released before the delete, since the lock is a member of the window. From here on the local
    // n is used, because the count may be gone.
    ref_lock.v();
    if (n < 0) std::abort();
    if (n == 0) delete this;
    return n;
}

int SchedWindow::assignStep(cmStep *step) {
    if (_stepInWindow != nullptr) {
        dprintfx(DBG_SCHEDULE,
                 "ERROR: Step (%s) being assigned to SchedWindow (%s). Step(%s) was already "
                 "assigned to this window.\n",
                 step->id(), _name.c_str(), _stepInWindow->id());
        return 0;
    }
    step->get_ref("");
    _stepInWindow = step;
    _name = step->id();
    step->setSchedWindow(this);
    return 1;
}

int SchedWindow::unassignStep() {
    if (_stepInWindow == nullptr) return 0;
    _name = NO_NAME;
    // The step is still written to here, so this comes before the reference that keeps it is
    // released.
    _stepInWindow->setSchedWindow(nullptr);
    _stepInWindow->rel_ref("");
    _stepInWindow = nullptr;
    return 1;
}

// A window in use lets its step and placement go rather than drop them
// unreleased; the references on the window itself are its holders'.
void SchedWindow::initSchedWindow() {
    unassignStep();
    accumulator(nullptr);
    resetTimes();
}

void SchedWindow::resetTimes() {
    _name = NO_NAME;
    const time_t now = Clock::current()->now();
    _createdAt = now;
    _consideredAt = now;
    _expectedStartTime = now;
    _expectedEndTime = now;
}

void SchedWindow::accumulator(Accumulator *a) {
    if (a == _accumulator) return;
    // The new placement is referenced before the old one is released, and setting the one already
    // held changes no count.
    if (a != nullptr) a->get_ref("void SchedWindow::accumulator(Accumulator*)");
    if (_accumulator != nullptr)
        _accumulator->rel_ref("void SchedWindow::accumulator(Accumulator*)");
    _accumulator = a;
}

int schedWindowCompare(void *a, void *b) {
    const time_t x = static_cast<SchedWindow *>(a)->_expectedStartTime;
    const time_t y = static_cast<SchedWindow *>(b)->_expectedStartTime;
    return x < y ? -1 : (x > y ? 1 : 0);
}
