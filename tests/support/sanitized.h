// Whether the tests (and the servers they start) run under AddressSanitizer or
// ThreadSanitizer.
#pragma once

namespace testsupport {

inline constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// The AddressSanitizer build carries UndefinedBehaviorSanitizer too, whose check of a
// polymorphic object's type reads its vtable through a pipe of its own the first time it
// meets the type: in a process that has no descriptor left, the check fails and ends the
// process, whatever the object.
inline constexpr bool kTypesChecked =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace testsupport
