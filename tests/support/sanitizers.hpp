// Which sanitizer a test program is built with, for gcc (__SANITIZE_*__)
// and clang (__has_feature) alike: SNMPD_TEST_ASAN, SNMPD_TEST_TSAN.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define SNMPD_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SNMPD_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define SNMPD_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SNMPD_TEST_TSAN 1
#endif
#endif
