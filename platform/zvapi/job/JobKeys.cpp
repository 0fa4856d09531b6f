// The library's key operations of the job-key allocator. Keys are the
// allocator's base plus a bit index.
#include "lib/job/JobKeys.h"

JobKeys::~JobKeys() {
    while (DuplicateKey *d = duplicate_keys.delete_first()) delete d;
}

int JobKeys::bitOf(int key) const {
    int bit = key - job_key_base;
    return bit >= 0 && bit < job_keys.size() ? bit : -1;
}

JobKeys::DuplicateKey *JobKeys::findDuplicate(int key, UiList<DuplicateKey>::cursor_t &c) {
    duplicate_keys.reset(c);
    for (DuplicateKey *d = duplicate_keys.next(c); d != nullptr; d = duplicate_keys.next(c))
        if (d->job_key == key) return d;
    return nullptr;
}

int JobKeys::createJobKey() {
    job_key_lock.p();
    int n = job_keys.size();
    int key = -1;
    for (int i = 1; i <= n; i++) {
        int bit = (last_assigned_key + i) % n;
        if (job_keys.isSet(bit)) continue;
        job_keys.set(bit);
        last_assigned_key = bit;
        key = job_key_base + bit;
        break;
    }
    job_key_lock.v();
    return key;
}

int JobKeys::recordJobKey(Step *step, int key) {
    job_key_lock.p();
    int rc = -1;
    int bit = bitOf(key);
    if (bit >= 0 && !job_keys.isSet(bit)) {
        job_keys.set(bit);
        rc = 0;
    } else if (bit >= 0) {
        UiList<DuplicateKey>::cursor_t c = nullptr;
        DuplicateKey *d = findDuplicate(key, c);
        if (d == nullptr)
            duplicate_keys.insert_last(new DuplicateKey{key, step, 1});
        else {
            d->step = step;
            d->duplicate_count++;
        }
        rc = 1;
    }
    job_key_lock.v();
    return rc;
}

int JobKeys::returnJobKey(Step *, int key) {
    job_key_lock.p();
    int rc = -1;
    int bit = bitOf(key);
    if (bit >= 0 && job_keys.isSet(bit)) {
        UiList<DuplicateKey>::cursor_t c = nullptr;
        DuplicateKey *d = findDuplicate(key, c);
        if (d == nullptr)
            job_keys.clear(bit);
        else if (--d->duplicate_count == 0) {
            duplicate_keys.delete_next(c);
            delete d;
        }
        rc = 0;
    }
    job_key_lock.v();
    return rc;
}

int JobKeys::inUse(int key) {
    job_key_lock.p();
    int bit = bitOf(key);
    int rc = bit >= 0 && job_keys.isSet(bit);
    job_key_lock.v();
    return rc;
}

int JobKeys::duplicates(int key) {
    job_key_lock.p();
    UiList<DuplicateKey>::cursor_t c = nullptr;
    DuplicateKey *d = findDuplicate(key, c);
    int n = d != nullptr ? d->duplicate_count : 0;
    job_key_lock.v();
    return n;
}
