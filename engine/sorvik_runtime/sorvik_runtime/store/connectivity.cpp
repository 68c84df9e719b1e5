/*
 * Supplies the value logic behind the connectivity node: names for link types, known-host records,
 * signal levels and the pairing secret, plus the stored form of KnownHost. The secret is built in
 * layers: secret_or_generate returns a stored one or calls make_pairing_secret, which turns 32-bit
 * system draws into four small numbers. The random source is passed in as a function, so the same
 * steps run with other draws.
 */
#include "sorvik_runtime/sorvik_runtime/store/connectivity.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "sorvik_runtime/sorvik_runtime/store/record_io.h"

namespace sorvik_runtime::store::connectivity {

SORVIK_NODE_DEFINE_PLAIN(Connectivity, SORVIK_CONNECTIVITY_KEYS)

std::string_view name(DataLinkType v) {
  // Indexed by the enumeration's code, so the order must follow the declaration and the value must
  // be a declared code.
  static constexpr std::string_view names[] = {"None", "Unknown", "WiFi", "Ethernet", "USB", "Thunderbolt", "P2PWiFi", "P2PUSB"};
  return names[static_cast<std::size_t>(v)];
}

std::string_view name(AllowedDataLinkType v) {
  static constexpr std::string_view names[] = {"Any", "WifiOnly", "EthernetOnly", "ThunderboltOnly", "USBOnly"};
  return names[static_cast<std::size_t>(v)];
}

std::string_view name(ResolvedDataLinkType v) {
  // These codes differ from DataLinkType's: 1 is WiFi here but Unknown there, so the tables can't
  // be shared.
  static constexpr std::string_view names[] = {"None",        "WiFi", "EthernetAndWiFi", "Ethernet",
                                               "Thunderbolt", "USB",  "P2PWiFi",         "P2PUSB"};
  return names[static_cast<std::size_t>(v)];
}

std::uint64_t now_timestamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would otherwise wrap to a huge
  // number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

KnownHost KnownHost::make(std::optional<std::string> service_name, std::string host_name,
                          std::vector<SocketAddr> addresses) {
  if (host_name.empty()) {
    throw std::invalid_argument("Host name cannot be empty.  Provide a non-empty host name or use `default()`.");
  }
  // The initialiser follows the field order of KnownHost, host name first, not the order of the
  // parameters.
  return KnownHost{HostName{std::move(host_name)}, std::move(addresses), std::move(service_name), now_timestamp()};
}

std::string KnownHost::name() const { return service_name ? *service_name : host_name.text; }

void KnownHost::reset_timestamp() { last_connect_timestamp = now_timestamp(); }

void KnownHost::update_host_name_if_required(std::string name) {
  // The comparison is by text, so a host whose recorded name is literally "Unknown" is renamed
  // too.
  if (host_name.is_default()) host_name.text = std::move(name);
}

SignalStrength signal_strength_for_rtt(double rtt_ms) {
  // Both bounds are inclusive: 20.0 is Strong, 20.1 and 50.0 are Medium, 50.1 is Weak. NotMeasured
  // is not returned.
  if (rtt_ms <= 20.0) return SignalStrength::Strong;
  if (rtt_ms <= 50.0) return SignalStrength::Medium;
  return SignalStrength::Weak;  // also for NaN, which compares false above
}

std::uint32_t draw_below_1000(const std::function<std::uint32_t()>& next_u32) {
  constexpr std::uint64_t kRange = 1000;
  constexpr std::uint64_t kZone = (kRange << 22) - 1;  // range shifted by its leading zeros, minus 1
  while (true) {
    const std::uint64_t product = static_cast<std::uint64_t>(next_u32()) * kRange;
    // The high word of the product is the result and the low word decides acceptance. Each result
    // keeps exactly 4194304 draws, which makes the spread even; about 2.3% of draws are rejected
    // and repeated. A draw of 2147483648 gives high word 500 and low word 0, so 500 is returned;
    // 4294967295 gives low word 4294966296, above the zone, and is drawn again.
    if ((product & 0xffffffffu) <= kZone) return static_cast<std::uint32_t>(product >> 32);
  }
}

std::string make_pairing_secret(const std::function<std::uint32_t()>& next_u32) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += '-';
    // Numbers are not padded: 7, 42, 0 and 999 give "7-42-0-999".
    out += std::to_string(draw_below_1000(next_u32));
  }
  return out;
}

std::uint32_t secure_random_u32() {
  std::uint32_t value = 0;
  auto* p = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    // The call may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all four are filled.
    const ssize_t n = getrandom(p + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the secure random source failed");
    }
    got += static_cast<std::size_t>(n);
  }
  return value;
}

std::string Connectivity::secret_or_generate() const {
  if (auto stored = secret()) return *stored;
  std::string made = make_pairing_secret(secure_random_u32);
  set_secret(made);
  return made;
}

}  // namespace sorvik_runtime::store::connectivity

namespace sorvik_utils::json::codec {

using sorvik_runtime::store::connectivity::KnownHost;
using sorvik_runtime::store::record_io::read_into;

namespace {
// Declaration order (the writer's and the array form's): service_name first.
constexpr Member kKnownHostMembers[] = {
    {"service_name", true, false}, {"host_name", false, true}, {"addresses"}, {"last_connect_timestamp"}};
}  // namespace

void Codec<KnownHost>::write(Writer& w, const KnownHost& v) {
  write_record(w, kKnownHostMembers, [&](std::size_t i) {
    // Indexes follow kKnownHostMembers, where service_name comes first, unlike in the struct.
    switch (i) {
      case 0: Codec<std::optional<std::string>>::write(w, v.service_name); break;
      case 1: Codec<sorvik_runtime::store::connectivity::HostName>::write(w, v.host_name); break;
      case 2: Codec<std::vector<sorvik_runtime::store::connectivity::SocketAddr>>::write(w, v.addresses); break;
      default: w.unsigned_integer(v.last_connect_timestamp); break;
    }
  });
}

Result<KnownHost> Codec<KnownHost>::read(Reader& r) {
  KnownHost v;  // host name "Unknown" and no service name unless read
  auto ok = read_record(r, "KnownHost", kKnownHostMembers, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_into(r, v.service_name);
      case 1: return read_into(r, v.host_name);
      case 2: return read_into(r, v.addresses);
      default: return read_into(r, v.last_connect_timestamp);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return v;
}

}  // namespace sorvik_utils::json::codec
