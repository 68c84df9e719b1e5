/* Preloaded into the program under test: a DNS-SD daemon as slow as a busy one can be. Each
 * registration waits SLOW_DNSSD_SECONDS (8 unless set) before it reaches the real daemon. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

typedef int32_t (*Register)(void* ref, uint32_t flags, uint32_t interface_index, const char* name, const char* regtype,
                            const char* domain, const char* host, uint16_t port, uint16_t txt_length,
                            const void* txt_record, void* reply, void* context);

__attribute__((visibility("default"))) int32_t DNSServiceRegister(void* ref, uint32_t flags, uint32_t interface_index, const char* name, const char* regtype,
                           const char* domain, const char* host, uint16_t port, uint16_t txt_length,
                           const void* txt_record, void* reply, void* context) {
  const char* seconds = getenv("SLOW_DNSSD_SECONDS");
  struct timespec wait = {seconds ? atoi(seconds) : 8, 0};
  while (nanosleep(&wait, &wait) != 0) {
  }
  Register real = (Register)dlsym(RTLD_NEXT, "DNSServiceRegister");
  return real(ref, flags, interface_index, name, regtype, domain, host, port, txt_length, txt_record, reply, context);
}
