// Clang's thread-safety annotations: which lock guards a member, which locks a function
// needs, takes or gives back. Clang checks them under -Wthread-safety (the CI's Clang step
// makes each finding an error); every other compiler sees nothing. docs/threads.md says
// which thread owns what and which lock guards what.
#pragma once

#if defined(__clang__)
#define LEDGER_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LEDGER_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex").
#define CAPABILITY(x) LEDGER_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY LEDGER_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the lock held.
#define GUARDED_BY(x) LEDGER_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose target is read or written only with the lock held.
#define PT_GUARDED_BY(x) LEDGER_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller holds these locks, and still holds them on return.
#define REQUIRES(...) LEDGER_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes these locks (no argument: the object itself) and returns holding them.
#define ACQUIRE(...) LEDGER_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives these locks back (no argument: the object itself); the caller held them.
#define RELEASE(...) LEDGER_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the lock when it returns `ok` (true or false).
#define TRY_ACQUIRE(...) LEDGER_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The caller must not hold these locks (the function takes them, or waits for another
// thread that does).
#define EXCLUDES(...) LEDGER_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function returns a reference to this lock.
#define RETURN_CAPABILITY(x) LEDGER_THREAD_ANNOTATION(lock_returned(x))
// The lock is always taken before (after) these others.
#define ACQUIRED_BEFORE(...) LEDGER_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) LEDGER_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// A function the analysis does not look into (a lock's own implementation).
#define NO_THREAD_SAFETY_ANALYSIS LEDGER_THREAD_ANNOTATION(no_thread_safety_analysis)
