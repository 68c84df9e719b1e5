// The registration back end: hands a builder's service to the daemon, waits for its first answer,
// and leaves one thread per registration that feeds the daemon's later answers back and withdraws
// the service once the caller's handle is dropped (or the daemon connection fails).
#pragma once

#include <dns_sd.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "tessa_dnssd/os/apple/dns_sd.h"
#include "tessa_dnssd/register.h"

namespace tessa_dnssd::os::apple::register_ {

inline constexpr const char* kLogTarget = "tessa_dnssd::os::apple::register";

using tessa_dnssd::register_::DNSServiceBuilder;
using tessa_dnssd::register_::RegisteredDnsService;
using tessa_dnssd::register_::RegistrationError;

// What the daemon reports for a successful registration.
struct DNSServiceRegisterReply {
  std::string regtype;
  std::string name;
  std::string domain;
};

struct RegisterOptions {
  std::shared_ptr<dns_sd::Library> library;  // null: the system's library
  std::chrono::milliseconds reply_wait{10'000};
  // Bounds how long a dropped registration stays advertised where no event descriptor could be
  // made to wake its thread at once.
  std::chrono::milliseconds poll_interval{100};
};

// Registers the builder's service with flags 0, on all interfaces, in the daemon's default domain
// and host, and waits up to `reply_wait` for the daemon's first answer. No answer in time gives
// ServiceError with code 0; the registration is then withdrawn by its thread.
std::expected<RegisteredDnsService, RegistrationError> register_service(const DNSServiceBuilder& builder,
                                                                        const RegisterOptions& options = {});

// The callback handed to DNSServiceRegister; `context` is the registration's reply sender.
void register_reply(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType error, const char* name,
                    const char* regtype, const char* domain, void* context);

}  // namespace tessa_dnssd::os::apple::register_
