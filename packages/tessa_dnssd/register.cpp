/*
 * Implements the builder's setters, the error texts and the handle's stop signal. Each setter
 * stores its argument and moves the whole builder into its result, so a chain of calls carries the
 * collected entries along without copying them. register_ passes the builder to the back end, and
 * the handle that comes back stops the registration's thread when it is destroyed or assigned
 * over.
 */
#include "tessa_dnssd/register.h"

#include <fmt/core.h>

#include <utility>

#include "sorvik_utils/log.h"
#include "tessa_dnssd/os/apple/register.h"

namespace tessa_dnssd::register_ {

std::string RegistrationError::display() const {
  switch (kind) {
    case Kind::InvalidString: return "Invalid string argument, must be C string compatible";
    case Kind::InternalInvalidString: return "DNSSD API returned invalid UTF-8 string";
    case Kind::ServiceError: return fmt::format("DNSSD Error: {}", code);
  }
  // Reached only when `kind` holds a value outside the enum.
  return {};
}

std::string RegistrationError::debug() const {
  switch (kind) {
    case Kind::InvalidString: return "InvalidString";
    case Kind::InternalInvalidString: return "InternalInvalidString";
    case Kind::ServiceError: return fmt::format("ServiceError({})", code);
  }
  return {};
}

RegisteredDnsService& RegisteredDnsService::operator=(RegisteredDnsService&& other) noexcept {
  if (this != &other) {
    // The registration held so far must be signalled before its flag is replaced, or its thread
    // would keep advertising with no handle left to stop it. The self check keeps an assignment to
    // itself from ending a live service.
    signal_stop();
    stop_ = std::move(other.stop_);
    wake_ = std::move(other.wake_);
  }
  return *this;
}

RegisteredDnsService::~RegisteredDnsService() { signal_stop(); }

void RegisteredDnsService::signal_stop() {
  // Null after a move or an earlier signal, so a registration is signalled at most once.
  if (!stop_) return;
  sorvik_utils::log::trace(os::apple::register_::kLogTarget, "Signaling thread to exit...");
  // Store first, wake second: a thread woken before the flag is set would find it false and carry
  // on.
  stop_->store(true);
  stop_.reset();
  if (wake_) std::exchange(wake_, {})();
}

DNSServiceBuilder DNSServiceBuilder::with_name(std::string_view name) && {
  name_ = std::string(name);
  return std::move(*this);
}

DNSServiceBuilder DNSServiceBuilder::with_domain(std::string_view domain) && {
  domain_ = std::string(domain);
  return std::move(*this);
}

DNSServiceBuilder DNSServiceBuilder::with_host(std::string_view host) && {
  host_ = std::string(host);
  return std::move(*this);
}

DNSServiceBuilder DNSServiceBuilder::with_key_value(std::string key, std::string value) && {
  // The map is created with the first entry. While it is unset and there are no raw entries, no
  // TXT record is built; an empty map given to with_txt_record still counts as set.
  if (!txt_) txt_.emplace();
  (*txt_)[std::move(key)] = std::move(value);
  return std::move(*this);
}

DNSServiceBuilder DNSServiceBuilder::with_txt_record(TxtMap entries) && {
  txt_ = std::move(entries);
  return std::move(*this);
}

DNSServiceBuilder DNSServiceBuilder::with_raw_entries(std::vector<RawTxtEntry> entries) && {
  raw_ = std::move(entries);
  return std::move(*this);
}

DNSServiceBuilder DNSServiceBuilder::with_interface_index(std::uint32_t index) && {
  interface_index_ = index;
  return std::move(*this);
}

std::expected<RegisteredDnsService, RegistrationError> DNSServiceBuilder::register_() && {
  // Uses the default options, hence the system library and its wait limit.
  return os::apple::register_::register_service(*this);
}

}  // namespace tessa_dnssd::register_
