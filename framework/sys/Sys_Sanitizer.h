// SYS_THREAD_SANITIZER is 1 in a ThreadSanitizer build, SYS_ADDRESS_SANITIZER
// in an AddressSanitizer build, with either compiler: g++ defines
// __SANITIZE_THREAD__ and __SANITIZE_ADDRESS__, clang answers
// __has_feature(thread_sanitizer) and __has_feature(address_sanitizer).
#ifndef SYS_SANITIZER_H
#define SYS_SANITIZER_H

#if defined(__SANITIZE_THREAD__)
#define SYS_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SYS_THREAD_SANITIZER 1
#endif
#endif
#ifndef SYS_THREAD_SANITIZER
#define SYS_THREAD_SANITIZER 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define SYS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SYS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef SYS_ADDRESS_SANITIZER
#define SYS_ADDRESS_SANITIZER 0
#endif

#endif
