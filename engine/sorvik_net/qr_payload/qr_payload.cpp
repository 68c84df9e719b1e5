/*
 * Builds the pairing text from machine facts and parses such text back into a payload. On the
 * writing side qr_payload calls with_appinfo, which gathers the host name and interface addresses
 * and passes them to from_facts for filtering; to_string then joins the fields. try_from reverses
 * the joining by splitting at "/" and checking identity, version, field count and addresses in
 * that order, which decides the error reported when several things are wrong. No state is kept
 * between calls.
 */
#include "sorvik_net/qr_payload/qr_payload.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"

namespace sorvik_net::qr_payload {
namespace {

constexpr std::string_view kTarget = "sorvik_net::qr_payload";

// True for ::1 alone: fifteen zero bytes and a final 1, so the unspecified address :: does not
// match.
bool is_ipv6_loopback(const IpAddress& ip) {
  for (std::size_t i = 0; i < 15; ++i) {
    if (ip.bytes[i] != 0) return false;
  }
  return ip.bytes[15] == 1;
}

// The catalogue's QR names read back one identity each; the secondary display product shows the
// display product's name, since a tablet pairs with either the same way.
std::optional<std::string_view> written_qr_name(tessa_identity::AppIdentity identity) {
  // The substitution is one-way: a payload written for VexaSecondary reads back as VexaDisplay.
  if (identity == tessa_identity::AppIdentity::VexaSecondary) identity = tessa_identity::AppIdentity::VexaDisplay;
  return tessa_identity::qr_name(identity);
}

std::string system_host_name() {
  // The buffer starts zeroed and gethostname is told one byte less than its size, so the text
  // stays terminated even if a long name is cut. A failure gives an empty name.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

}  // namespace

// Relies on the enumerators running from 0 without gaps: V3 is '2' + 3 = '5'. A further version
// also needs the upper bound in try_from raised.
char digit(Version version) { return static_cast<char>('2' + static_cast<int>(version)); }

std::string_view to_string(Error error) {
  switch (error) {
    case Error::UnsupportedVersion:
      return "Unsupported QR payload version";
    case Error::UnsupportedIdentity:
      return "Unsupported QR payload identity";
    case Error::InvalidPayload:
      // Leaves the switch for the shared return below, which also covers a value outside the
      // enumerators.
      break;
  }
  return "String is an invalid QR payload";
}

QrCodePayload QrCodePayload::from_facts(tessa_identity::AppIdentity identity, std::string secret, std::string_view host_name,
                                        const std::vector<InterfaceAddress>& interface_addresses, bool include_ipv6) {
  QrCodePayload payload;
  payload.hostname = sorvik_utils::utf8::is_valid(host_name) ? std::string(host_name) : std::string(kUnknownHost);
  for (const InterfaceAddress& entry : interface_addresses) {
    const IpAddress& ip = entry.address;
    if (!ip.v6) {
      if (ip.bytes[0] == 127) continue;
    } else if (!include_ipv6 || is_ipv6_loopback(ip)) {
      continue;
    }
    payload.addresses.push_back(SocketAddress{ip, kPayloadPort});
  }
  payload.secret = std::move(secret);
  payload.identity = identity;
  payload.version = kCurrentVersion;
  return payload;
}

QrCodePayload QrCodePayload::with_appinfo(tessa_identity::AppIdentity identity, std::string secret, bool include_ipv6) {
  // A failed listing is not fatal: from_facts gets an empty list and the text ends after the
  // secret's "/".
  auto listed = platform::systemconfiguration::interface_addresses();
  if (!listed) {
    sorvik_utils::log::warn(kTarget, "Failed to list the interface addresses, the QR payload carries none: {}",
                            listed.error().message());
  }
  return from_facts(identity, std::move(secret), system_host_name(), listed ? *listed : std::vector<InterfaceAddress>{},
                    include_ipv6);
}

std::string QrCodePayload::to_string() const {
  const auto name = written_qr_name(identity);
  // Thrown before any text is built; from_facts accepts such an identity without complaint.
  if (!name) throw std::logic_error("Invalid app identity for QR use");
  std::string text(*name);
  text += '/';
  text += digit(version);
  text += '/';
  text += hostname;
  text += '/';
  text += secret;
  // Written even when there are no addresses, giving "Tessaron/5/h/s/". The loop adds separators
  // only between addresses, so a list never ends in "/".
  text += '/';
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) text += '/';
    text += addresses[i].ip.to_string();
  }
  return text;
}

std::expected<QrCodePayload, Error> QrCodePayload::try_from(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t slash = text.find('/', start);
    // Even an empty text yields one piece, which makes pieces[0] below valid. Two slashes in a row
    // yield an empty piece, so later fields keep their positions.
    pieces.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  QrCodePayload payload;
  const auto identity = tessa_identity::app_identity_from_qr_name(pieces[0]);
  if (!identity) return std::unexpected(Error::UnsupportedIdentity);
  payload.identity = *identity;
  if (pieces.size() < 2) return std::unexpected(Error::InvalidPayload);
  // The size test comes first so that an empty piece is never indexed. Running before the
  // five-piece check, it reports "Tessaron/6" as an unsupported version, not as an invalid
  // payload.
  if (pieces[1].size() != 1 || pieces[1][0] < '2' || pieces[1][0] > '5') return std::unexpected(Error::UnsupportedVersion);
  payload.version = static_cast<Version>(pieces[1][0] - '2');
  // Five pieces are name, version, host name, secret and at least one address.
  if (pieces.size() < 5) return std::unexpected(Error::InvalidPayload);
  payload.hostname = pieces[2];
  payload.secret = pieces[3];
  for (std::size_t i = 4; i < pieces.size(); ++i) {
    // Address parsers working on C strings stop at a NUL and would overlook what follows it, so
    // such a piece is refused first.
    if (pieces[i].find('\0') != std::string_view::npos) return std::unexpected(Error::InvalidPayload);
    const auto ip = IpAddress::parse(std::string(pieces[i]));
    if (!ip) return std::unexpected(Error::InvalidPayload);
    payload.addresses.push_back(SocketAddress{*ip, kPayloadPort});
  }
  return payload;
}

std::string qr_payload(const tessa_identity::AppInfo& app_info, std::string secret) {
  return QrCodePayload::with_appinfo(app_info.identity.app_identity, std::move(secret), false).to_string();
}

}  // namespace sorvik_net::qr_payload
