// Advertising a service through DNS-SD: the builder a caller fills in, the error of a failed
// registration and the handle that keeps the service advertised. `register` is a C++ keyword,
// hence the trailing underscore in the namespace and the builder's call.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessa_dnssd/txt_entry.h"

namespace tessa_dnssd::register_ {

// TXT entries by key. Entries are encoded in the map's order, which callers must not rely on.
using TxtMap = std::map<std::string, std::string>;
using tessa_dnssd::RawTxtEntry;

struct RegistrationError {
  enum class Kind { InvalidString, InternalInvalidString, ServiceError };

  Kind kind = Kind::ServiceError;
  std::int32_t code = 0;  // the DNS-SD error code of ServiceError; 0 for a reply that never came

  static RegistrationError invalid_string() { return {Kind::InvalidString, 0}; }
  static RegistrationError internal_invalid_string() { return {Kind::InternalInvalidString, 0}; }
  static RegistrationError service_error(std::int32_t code) { return {Kind::ServiceError, code}; }

  std::string display() const;
  std::string debug() const;  // "InvalidString", "ServiceError(-65540)", ...
  friend bool operator==(const RegistrationError&, const RegistrationError&) = default;
};

// A live registration. Dropping it asks the registration's thread to withdraw the service and
// returns at once; `wake`, when given, wakes the thread from its wait so that it does so at once,
// else it does within one poll period. When the thread has already ended by itself (daemon gone),
// the handle stays valid and dropping it does nothing more.
class RegisteredDnsService {
 public:
  explicit RegisteredDnsService(std::shared_ptr<std::atomic<bool>> stop, std::function<void()> wake = {})
      : stop_(std::move(stop)), wake_(std::move(wake)) {}
  RegisteredDnsService(RegisteredDnsService&&) noexcept = default;
  RegisteredDnsService& operator=(RegisteredDnsService&& other) noexcept;
  RegisteredDnsService(const RegisteredDnsService&) = delete;
  RegisteredDnsService& operator=(const RegisteredDnsService&) = delete;
  ~RegisteredDnsService();

  std::string debug() const { return "RegisteredDnsService"; }

 private:
  void signal_stop();
  std::shared_ptr<std::atomic<bool>> stop_;
  std::function<void()> wake_;
};

// Collects what one registration advertises. Setters consume the builder and return it:
//   DNSServiceBuilder("_x._udp", 44555).with_key_value("k", "v").register_()
class DNSServiceBuilder {
 public:
  DNSServiceBuilder(std::string_view service_type, std::uint16_t port)
      : service_type_(service_type), port_(port) {}

  DNSServiceBuilder with_name(std::string_view name) &&;
  // Recorded but not passed to the daemon: registrations use the daemon's default domain and host.
  DNSServiceBuilder with_domain(std::string_view domain) &&;
  DNSServiceBuilder with_host(std::string_view host) &&;
  // A later value for the same key replaces the earlier one. An entry that cannot be advertised
  // (key=value over 255 bytes, empty key, "=" or NUL in the key) is logged and left out.
  DNSServiceBuilder with_key_value(std::string key, std::string value) &&;
  // Replaces every entry given before.
  DNSServiceBuilder with_txt_record(TxtMap entries) &&;
  // Entries written in this order, after those of the map; the same checks apply.
  DNSServiceBuilder with_raw_entries(std::vector<RawTxtEntry> entries) &&;
  // Advertises on that interface only (0: every interface).
  DNSServiceBuilder with_interface_index(std::uint32_t index) &&;

  // Registers with the system's daemon and waits up to 10 s for its first answer; blocks the caller.
  std::expected<RegisteredDnsService, RegistrationError> register_() &&;

  const std::string& service_type() const { return service_type_; }
  const std::optional<std::string>& name() const { return name_; }
  const std::optional<std::string>& domain() const { return domain_; }
  const std::optional<std::string>& host() const { return host_; }
  const std::optional<TxtMap>& txt_record() const { return txt_; }
  const std::vector<RawTxtEntry>& raw_entries() const { return raw_; }
  std::uint32_t interface_index() const { return interface_index_; }
  std::uint16_t port() const { return port_; }

 private:
  std::string service_type_;
  std::optional<std::string> name_;
  std::optional<std::string> domain_;
  std::optional<std::string> host_;
  std::optional<TxtMap> txt_;
  std::vector<RawTxtEntry> raw_;
  std::uint32_t interface_index_ = 0;
  std::uint16_t port_;
};

}  // namespace tessa_dnssd::register_
