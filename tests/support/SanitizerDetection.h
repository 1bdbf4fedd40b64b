#pragma once

// VX7_SANITIZER_OWNS_MALLOC is 1 when AddressSanitizer or ThreadSanitizer is compiled in: both
// replace malloc and the pthread functions with their own, so the test helpers that interpose
// those functions step aside. GCC announces the sanitizers with macros, clang with
// __has_feature.

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define VX7_SANITIZER_OWNS_MALLOC 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define VX7_SANITIZER_OWNS_MALLOC 1
 #endif
#endif

#ifndef VX7_SANITIZER_OWNS_MALLOC
 #define VX7_SANITIZER_OWNS_MALLOC 0
#endif
