// The allocator of numeric job keys: one bit per key, and a list of the keys
// that more than one step claims (each claimant beyond the first counted).
// Every operation takes job_key_lock for its whole length.
#pragma once

#include "lib/thread/Semaphore.h"
#include "lib/util/BitVector.h"
#include "lib/util/UiList.h"

class Step;

class JobKeys {
public:
    struct DuplicateKey {
        int job_key;
        Step *step;  // the last step that claimed the key again; not referenced
        int duplicate_count;
    };

    explicit JobKeys(int keys = 65536)
        : job_key_base(0),
          job_key_base_set(true),
          last_assigned_key(-1),
          job_keys(keys),
          job_key_lock(1, 0, Semaphore::SEM_DEFAULT) {}
    ~JobKeys();
    JobKeys(const JobKeys &) = delete;
    JobKeys &operator=(const JobKeys &) = delete;

    // The next free key after the last one assigned, wrapping around; -1
    // when every key is in use.
    int createJobKey();
    // Marks the key of a step that arrived with one in use. 0 when the key
    // was free, 1 when another step holds it already (a duplicate), -1 for a
    // key outside the allocator's range.
    int recordJobKey(Step *step, int key);
    // Gives a step's key back: a duplicate claim is dropped first and the
    // key stays in use for its other holder. 0 when given back, -1 for a
    // key not in use or outside the range.
    int returnJobKey(Step *step, int key);

    // Read under the lock, for tests and logs.
    int inUse(int key);
    int duplicates(int key);

private:
    // Each expects job_key_lock held.
    int bitOf(int key) const;
    DuplicateKey *findDuplicate(int key, UiList<DuplicateKey>::cursor_t &c);

    int job_key_base;
    // Part of the record's layout; no operation of the allocator reads it.
    [[maybe_unused]] bool job_key_base_set;

    // State below is protected by job_key_lock.
    int last_assigned_key;
    BitVector job_keys;
    UiList<DuplicateKey> duplicate_keys;
    Semaphore job_key_lock;
};
