// Whether the tests (and the servers they start) run under AddressSanitizer or
// ThreadSanitizer.
#pragma once

// GCC tells a sanitizer by a macro, clang by __has_feature.
#if defined(__has_feature)
#define LEDGER_TEST_HAS_FEATURE(x) __has_feature(x)
#else
#define LEDGER_TEST_HAS_FEATURE(x) 0
#endif

namespace testsupport {

inline constexpr bool kAddressSanitized =
#if defined(__SANITIZE_ADDRESS__) || LEDGER_TEST_HAS_FEATURE(address_sanitizer)
    true;
#else
    false;
#endif

inline constexpr bool kSanitized = kAddressSanitized ||
#if defined(__SANITIZE_THREAD__) || LEDGER_TEST_HAS_FEATURE(thread_sanitizer)
                                   true;
#else
                                   false;
#endif

// The AddressSanitizer build carries UndefinedBehaviorSanitizer too, whose check of a
// polymorphic object's type reads its vtable through a pipe of its own the first time it
// meets the type: in a process that has no descriptor left, the check fails and ends the
// process, whatever the object.
inline constexpr bool kTypesChecked = kAddressSanitized;

}  // namespace testsupport
