/*
 * Lets one switch of the process's effective user id stand at a time: setEuid waits until the
 * previous switch is undone, and unsetEuid restores the saved id and wakes one waiter.
 */
#include "lib/fwork/NetProcess.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex euid_mtx;
std::condition_variable euid_free;
bool euid_switched = false;  // guarded by euid_mtx
uid_t euid_before = 0;       // guarded by euid_mtx

}  // namespace

int NetProcess::setEuid(uid_t uid) {
    std::unique_lock<std::mutex> hold(euid_mtx);
    // A second setEuid by the same thread before its unsetEuid would wait here for itself.
    euid_free.wait(hold, [] { return !euid_switched; });
    uid_t before = geteuid();
    if (before != uid && seteuid(uid) != 0) return -1;
    euid_before = before;
    euid_switched = true;
    return 0;
}

int NetProcess::unsetEuid() {
    std::lock_guard<std::mutex> hold(euid_mtx);
    if (!euid_switched) {
        errno = EINVAL;
        return -1;
    }
    if (geteuid() != euid_before && seteuid(euid_before) != 0) return -1;
    euid_switched = false;
    euid_free.notify_one();
    return 0;
}
