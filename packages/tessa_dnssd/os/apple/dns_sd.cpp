/*
 * Implements the Library interface by forwarding to the system's dns_sd functions with unchanged
 * arguments, and hands out one shared instance to the whole process. The setting that quiets the
 * compatibility layer goes into the environment once, before that instance is built. Callback and
 * context pointers pass straight through, so the caller must keep the context alive as long as its
 * reference can deliver answers.
 */
#include "tessa_dnssd/os/apple/dns_sd.h"

#include <cstdlib>
#include <mutex>

namespace tessa_dnssd::os::apple::dns_sd {
namespace {

class SystemLibrary final : public Library {
 public:
  DNSServiceErrorType register_service(DNSServiceRef* ref, DNSServiceFlags flags, std::uint32_t interface_index,
                                       const char* name, const char* regtype, const char* domain, const char* host,
                                       std::uint16_t port, std::uint16_t txt_len, const void* txt_record,
                                       DNSServiceRegisterReply callback, void* context) override {
    return DNSServiceRegister(ref, flags, interface_index, name, regtype, domain, host, port, txt_len, txt_record,
                              callback, context);
  }
  DNSServiceErrorType browse(DNSServiceRef* ref, DNSServiceFlags flags, std::uint32_t interface_index,
                             const char* regtype, const char* domain, DNSServiceBrowseReply callback,
                             void* context) override {
    return DNSServiceBrowse(ref, flags, interface_index, regtype, domain, callback, context);
  }
  DNSServiceErrorType resolve(DNSServiceRef* ref, DNSServiceFlags flags, std::uint32_t interface_index,
                              const char* name, const char* regtype, const char* domain,
                              DNSServiceResolveReply callback, void* context) override {
    return DNSServiceResolve(ref, flags, interface_index, name, regtype, domain, callback, context);
  }
  DNSServiceErrorType query_record(DNSServiceRef* ref, DNSServiceFlags flags, std::uint32_t interface_index,
                                   const char* full_name, std::uint16_t rrtype, std::uint16_t rrclass,
                                   DNSServiceQueryRecordReply callback, void* context) override {
    return DNSServiceQueryRecord(ref, flags, interface_index, full_name, rrtype, rrclass, callback, context);
  }
  int sock_fd(DNSServiceRef ref) override { return DNSServiceRefSockFD(ref); }
  DNSServiceErrorType process_result(DNSServiceRef ref) override { return DNSServiceProcessResult(ref); }
  void deallocate(DNSServiceRef ref) override { DNSServiceRefDeallocate(ref); }
};

// The last setenv argument, 0, keeps a value the user has already set. call_once lets the
// load-time initialiser and system_library both come here, in either order, with a single setenv.
void quiet_compat_layer() {
  static std::once_flag once;
  std::call_once(once, [] { ::setenv("AVAHI_COMPAT_NOWARN", "1", 0); });
}

// At load, while the process most likely has one thread (setenv is not safe beside getenv).
[[maybe_unused]] const bool quiet_at_load = (quiet_compat_layer(), true);

}  // namespace

std::shared_ptr<Library> system_library() {
  // Another file's static initialiser may ask for the library before quiet_at_load has run, so the
  // setting is made here too.
  quiet_compat_layer();
  // Built on the first call; the language makes concurrent first calls wait for one construction.
  // Each returned pointer shares ownership of that object.
  static const std::shared_ptr<Library> library = std::make_shared<SystemLibrary>();
  return library;
}

}  // namespace tessa_dnssd::os::apple::dns_sd
