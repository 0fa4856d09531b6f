// Lock rules the compiler checks. Under clang these expand to its
// capability attributes, which -Wthread-safety checks; under other
// compilers they expand to nothing. See docs/locking.md, "Annotations".
#pragma once

#if defined(__clang__)
#define ZV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZV_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks; the text names the kind in diagnostics.
#define CAPABILITY(kind) ZV_THREAD_ANNOTATION(capability(kind))
// A class whose objects hold a lock for their lifetime (a guard).
#define SCOPED_CAPABILITY ZV_THREAD_ANNOTATION(scoped_lockable)

// A member read only with the lock held (shared or exclusive) and written
// only with it held exclusively.
#define GUARDED_BY(x) ZV_THREAD_ANNOTATION(guarded_by(x))
// The same for what a pointer member points at.
#define PT_GUARDED_BY(x) ZV_THREAD_ANNOTATION(pt_guarded_by(x))

// The caller holds the locks (exclusively, or at least shared).
#define REQUIRES(...) ZV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The caller does not hold the locks (the function takes them itself).
#define EXCLUDES(...) ZV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function returns with the locks held (exclusively, or shared).
#define ACQUIRE(...) ZV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// The function releases the locks, held exclusively, shared, or either way.
#define RELEASE(...) ZV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZV_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// The function takes the locks when it returns the given value.
#define TRY_ACQUIRE(...) ZV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) ZV_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// The function checks at run time that the lock is held, and returns only
// when it is.
#define ASSERT_CAPABILITY(x) ZV_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) ZV_THREAD_ANNOTATION(assert_shared_capability(x))
// The function returns a reference to the given lock (an alias of it).
#define RETURN_CAPABILITY(x) ZV_THREAD_ANNOTATION(lock_returned(x))

// The function's body is not checked. Each use says why.
#define NO_THREAD_SAFETY_ANALYSIS ZV_THREAD_ANNOTATION(no_thread_safety_analysis)
