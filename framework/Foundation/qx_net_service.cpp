/*
 * Works on a plain service value and on this machine's host name, keeping no state between calls.
 * The TXT record is both written and read here: setTessaProtocolVersion builds it as one
 * length-prefixed string, and tessaProtocolVersion gets the value back through txtRecordValue.
 * QXHostName passes what it reads through QXHostNameForDisplay, which also serves names obtained
 * elsewhere.
 */
#include "framework/Foundation/qx_net_service.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/Networking/Data/internal/fault_log.h"
#include "sorvik_utils/utf8.h"

namespace framework::foundation {

using framework::networking::data::internal::log_error;

namespace {
constexpr std::size_t kMaxHostNameCharacters = 64;
}  // namespace

std::optional<std::vector<std::vector<std::uint8_t>>> addressesForProtocol(const QXNetService& service,
                                                                            std::int64_t protocol) {
  if (service.addresses.empty()) return std::nullopt;
  if (protocol != 1 && protocol != 2) {
    if (protocol != 0) log_error("proto unknown: {}", protocol);
    return service.addresses;
  }
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& address : service.addresses) {
    // Both sides are booleans, so equality means the address belongs to the requested family: 16
    // bytes are kept for 1, 28 bytes for 2. When none matches, the result is an empty list, not
    // none.
    if ((address.size() <= 16) == (protocol == 1)) out.push_back(address);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> txtRecordValue(std::span<const std::uint8_t> record, std::string_view key) {
  std::optional<std::vector<std::uint8_t>> found;
  std::size_t at = 0;
  while (at < record.size()) {
    const std::size_t length = record[at++];
    // The length byte is already consumed, so at is at most record.size() and the subtraction
    // can't wrap.
    if (length > record.size() - at) return std::nullopt;
    const std::string_view entry(reinterpret_cast<const char*>(record.data() + at), length);
    at += length;
    const std::size_t equals = entry.find('=');
    const std::string_view name = entry.substr(0, equals);
    // Scanning goes on after a match so that a later entry running past the end still voids the
    // whole record.
    if (found || name != key) continue;  // the first of repeated keys counts
    found.emplace();
    if (equals != std::string_view::npos) found->assign(entry.begin() + equals + 1, entry.end());
  }
  return found;
}

std::string tessaProtocolVersion(const QXNetService& service) {
  const auto value = txtRecordValue(service.txtRecord, kTessaProtocolVersionKey);
  if (!value) return std::string(kDefaultTessaProtocolVersion);
  std::string text(value->begin(), value->end());
  if (!sorvik_utils::utf8::is_valid(text)) return std::string(kDefaultTessaProtocolVersion);
  return text;
}

void setTessaProtocolVersion(QXNetService& service, std::string_view version) {
  // The key and "=" take 21 bytes, so "1003" gives a length byte of 25, and a version has 234
  // bytes before the cut.
  std::string entry = std::string(kTessaProtocolVersionKey) + "=" + std::string(version);
  // One TXT string holds at most 255 bytes; a longer value is cut there.
  if (entry.size() > 255) entry.resize(255);
  service.txtRecord.assign(1, static_cast<std::uint8_t>(entry.size()));
  service.txtRecord.insert(service.txtRecord.end(), entry.begin(), entry.end());
}

std::string QXNetServiceType(std::string_view name, std::int32_t socketType) {
  std::string_view protocol;
  if (socketType == 1) {
    protocol = "tcp";
  } else if (socketType == 2) {
    protocol = "udp";
  } else {
    log_error("unknown socketType, can't set NetService protocol");
  }
  return "_" + std::string(name) + "._" + std::string(protocol);
}

std::string QXHostNameForDisplay(std::string_view raw) {
  if (!sorvik_utils::utf8::is_valid(raw)) return "Unknown Host";
  std::string name(raw);
  // Each search restarts from the front, so a ".local" formed by an erase goes too:
  // "a.lo.localcal" becomes "a.local", then "a".
  for (std::size_t at; (at = name.find(".local")) != std::string::npos;) name.erase(at, 6);
  // 64 characters, never splitting one: count lead bytes, not continuation bytes.
  std::size_t characters = 0, cut = 0;
  for (; cut < name.size(); ++cut) {
    if ((static_cast<unsigned char>(name[cut]) & 0xC0) != 0x80 && characters++ == kMaxHostNameCharacters) break;
  }
  name.resize(cut);
  return name;
}

std::optional<std::string> QXHostName() {
  char buffer[255] = {};
  if (gethostname(buffer, sizeof buffer) != 0) {
    // errno is copied first because logging may change it.
    const int error = errno;
    log_error("gethostname: ({}) {}", error, std::strerror(error));
    return std::nullopt;
  }
  // strnlen bounds the read, since a truncated name may come without its zero byte.
  return QXHostNameForDisplay(std::string_view(buffer, strnlen(buffer, sizeof buffer)));
}

}  // namespace framework::foundation
