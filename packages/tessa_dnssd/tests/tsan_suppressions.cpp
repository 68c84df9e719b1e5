// ThreadSanitizer reads these at start-up. Both locks of the cycles it reports around Avahi's
// client library belong to libdbus, which takes them in its own, uninstrumented order.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "deadlock:libdbus-1.so\n";
}
#endif
