// The network-service extras of the object layer on a plain service value: its resolved socket
// addresses by family, its TXT record's protocol version, the DNS-SD service type, and this
// machine's host name for display. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework::foundation {

// A resolved service: its socket addresses (each the bytes of one sockaddr) and its TXT record
// (DNS-SD form: strings of a length byte and "key=value").
struct QXNetService {
  std::vector<std::vector<std::uint8_t>> addresses;
  std::vector<std::uint8_t> txtRecord;
};

inline constexpr std::string_view kTessaProtocolVersionKey = "TessaProtocolVersion";
inline constexpr std::string_view kDefaultTessaProtocolVersion = "1003";

// 0 all, 1 those of at most 16 bytes (IPv4), 2 longer ones (IPv6); other values log and give all.
// None when the service has no addresses.
std::optional<std::vector<std::vector<std::uint8_t>>> addressesForProtocol(const QXNetService& service,
                                                                            std::int64_t protocol);
// The value of "TessaProtocolVersion" as UTF-8, or "1003" when missing, undecodable or the record
// does not parse.
std::string tessaProtocolVersion(const QXNetService& service);
// Replaces the TXT record with one holding only that key and the version's bytes.
void setTessaProtocolVersion(QXNetService& service, std::string_view version);

// The value of the first entry named `key` ("key" without "=" has an empty value); none when
// there is no such key or the record does not parse (an entry running past the end).
std::optional<std::vector<std::uint8_t>> txtRecordValue(std::span<const std::uint8_t> record, std::string_view key);

// "_<name>._tcp" for socket type 1, "_<name>._udp" for 2; any other logs and has an empty protocol.
std::string QXNetServiceType(std::string_view name, std::int32_t socketType);

// The host name for display: without ".local", at most 64 characters; "Unknown Host" when it is not
// UTF-8; none (with an Error line) when it cannot be read.
std::optional<std::string> QXHostName();
// The same rules over a host name as read.
std::string QXHostNameForDisplay(std::string_view raw);

}  // namespace framework::foundation
