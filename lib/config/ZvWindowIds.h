// Bodies: platform/zvapi/config/ZvWindowIds.cpp (the preempted-window
// records).
// The windows of a switch adapter. The consider flag and the records of
// preempting steps' window use live under the window list's lock ("Adapter
// Window List"). The free preempted window count and the window balance are
// changed directly by the central manager, under the machine's lock or, for
// a walk that takes no machine lock, under the queues lock.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "lib/thread/LockTrace.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/String.h"

class ZvWindowIds {
public:
    ZvWindowIds() : window_list_lock(1, 0, Semaphore::SEM_DEFAULT) {}
    virtual ~ZvWindowIds() {}
    ZvWindowIds(const ZvWindowIds &) = delete;
    ZvWindowIds &operator=(const ZvWindowIds &) = delete;

    // Takes and releases the list's lock (write): readers of the list must
    // not see the flag change under them.
    void setConsiderFlag(bool flag) {
        ZV_LOCK_WRITE(window_list_lock, WINDOW_LIST_LOCK);
        consider_flag = flag;
        ZV_LOCK_RELEASE(window_list_lock, WINDOW_LIST_LOCK);
    }
    // Takes and releases the list's lock (read).
    bool considerFlag() {
        ZV_LOCK_READ(window_list_lock, WINDOW_LIST_LOCK);
        bool flag = consider_flag;
        ZV_LOCK_RELEASE(window_list_lock, WINDOW_LIST_LOCK);
        return flag;
    }

    // Windows of preempted steps that no step uses now.
    int &freePreemptedWindowCount() { return free_preempted_window_count; }
    int getPreemptedStepFreeWindows() const { return free_preempted_window_count; }
    // The working count of a preemption's window record: a preemptor's need
    // added, its victims' windows taken off; 0 outside that record.
    int &windowBalance() { return window_balance; }
    // A preempted step takes its windows back: the free count goes down by n.
    void preemptedStepStart(int n) { free_preempted_window_count -= n; }

    // Each of the record operations below takes and releases the list's lock.
    // Windows the step uses from all the steps it preempted.
    int getUsingPreemptedWindowCount(const string &step) EXCLUDES(window_list_lock);
    // Windows the preemptor uses from the one preempted step.
    int getPreemptingUsingPreemptedWindowCount(const string &preemptor, const string &preempted)
        EXCLUDES(window_list_lock);
    // Records n windows (replacing any record of the pair); n <= 0 removes it.
    void setPreemptingStepUsedPreemptedWindow(const string &preemptor, const string &preempted,
                                              int n) EXCLUDES(window_list_lock);
    // Forgets every record of the step as a preemptor.
    void removePreemptingStep(const string &step) EXCLUDES(window_list_lock);
    void removePreemptingWindowElement(const string &preemptor, const string &preempted)
        EXCLUDES(window_list_lock);
    // The step, preempted by preemptor, leaves: the preemptor's record of
    // using the step's windows goes, and the preemptor takes over up to n of
    // the windows that the step used from the steps it preempted itself, in
    // the order of their identifiers; the step's own records go.
    void transferPreemptingWindowList(const string &preemptor, const string &step, int n)
        EXCLUDES(window_list_lock);
    // The record as one line: the two counts, then each preemptor's use of
    // a preempted step's windows, by preemptor, then preempted step.
    string printInfo() EXCLUDES(window_list_lock);

private:
    static constexpr const char *WINDOW_LIST_LOCK = "Adapter Window List";
    // (preemptor, preempted)
    typedef std::pair<std::string, std::string> Use;

    Semaphore window_list_lock;
    // State below is guarded by window_list_lock.
    bool consider_flag = false;
    std::map<Use, int> preempting_uses GUARDED_BY(window_list_lock);

    int free_preempted_window_count = 0;
    int window_balance = 0;
};
