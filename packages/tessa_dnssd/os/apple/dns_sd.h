// The calls into the dns_sd interface that talk to the daemon, behind one small interface so tests
// can stand in for the daemon. On Linux the system library is Avahi's dns_sd compatibility layer.
// TXT record helpers are pure functions of that library and are called directly, not through here.
// A Library may be used from several threads, but each DNSServiceRef only from one at a time.
#pragma once

#include <dns_sd.h>

#include <cstdint>
#include <memory>

namespace tessa_dnssd::os::apple::dns_sd {

// Not in every dns_sd.h: returned by DNSServiceProcessResult when the daemon has gone away.
inline constexpr DNSServiceErrorType kServiceNotRunning = -65563;

class Library {
 public:
  virtual ~Library() = default;

  // `port` is in network byte order, as DNSServiceRegister takes it.
  virtual DNSServiceErrorType register_service(DNSServiceRef* ref, DNSServiceFlags flags, std::uint32_t interface_index,
                                               const char* name, const char* regtype, const char* domain,
                                               const char* host, std::uint16_t port, std::uint16_t txt_len,
                                               const void* txt_record, DNSServiceRegisterReply callback,
                                               void* context) = 0;
  virtual DNSServiceErrorType browse(DNSServiceRef* ref, DNSServiceFlags flags, std::uint32_t interface_index,
                                     const char* regtype, const char* domain, DNSServiceBrowseReply callback,
                                     void* context) = 0;
  virtual DNSServiceErrorType resolve(DNSServiceRef* ref, DNSServiceFlags flags, std::uint32_t interface_index,
                                      const char* name, const char* regtype, const char* domain,
                                      DNSServiceResolveReply callback, void* context) = 0;
  // Not every stand-in answers record queries.
  virtual DNSServiceErrorType query_record(DNSServiceRef* /*ref*/, DNSServiceFlags /*flags*/,
                                           std::uint32_t /*interface_index*/, const char* /*full_name*/,
                                           std::uint16_t /*rrtype*/, std::uint16_t /*rrclass*/,
                                           DNSServiceQueryRecordReply /*callback*/, void* /*context*/) {
    return kDNSServiceErr_Unsupported;
  }
  virtual int sock_fd(DNSServiceRef ref) = 0;
  // Runs the callback of one pending answer on the calling thread; blocks when none is pending.
  virtual DNSServiceErrorType process_result(DNSServiceRef ref) = 0;
  // Ends the registration, browse or resolve: a registered service is withdrawn.
  virtual void deallocate(DNSServiceRef ref) = 0;
};

// The process's dns_sd library. Sets AVAHI_COMPAT_NOWARN=1 (unless already set) before its first
// use so the compatibility layer does not print its warning.
std::shared_ptr<Library> system_library();

}  // namespace tessa_dnssd::os::apple::dns_sd
