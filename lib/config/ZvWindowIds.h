// The windows of a switch adapter. The consider flag lives under the window
// list's lock ("Adapter Window List") with the list.
#pragma once

#include "lib/thread/LockTrace.h"
#include "lib/thread/Semaphore.h"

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

private:
    static constexpr const char *WINDOW_LIST_LOCK = "Adapter Window List";

    Semaphore window_list_lock;
    // State below is guarded by window_list_lock.
    bool consider_flag = false;
};
