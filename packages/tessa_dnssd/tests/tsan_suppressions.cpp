// ThreadSanitizer reads these at start-up. Both locks of the cycles it reports around Avahi's
// client library belong to libdbus, which takes them in its own, uninstrumented order.
// GCC names ThreadSanitizer by a macro; clang 19 only by __has_feature.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SORVIK_DNSSD_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(SORVIK_DNSSD_TSAN)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "deadlock:libdbus-1.so\n";
}
#endif
