// The v2 record (`LegacyPeerInfoPacket`) in its compact fixed-width little-endian form: fields back
// to back, integers little-endian, each text an unsigned 64-bit byte count and its UTF-8 bytes. The
// exchange writes ours (protocol 1021, a fresh peer id) and reads the client's.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "sorvik_net/handshake/legacy/error.h"
#include "sorvik_net/handshake/legacy/legacy.h"
#include "sorvik_utils/uuid.h"
#include "tessa_identity/app_info.h"
#include "tessa_sysinfo/network.h"

namespace sorvik_net::handshake::legacy {

inline constexpr std::uint16_t kOurV2ProtocolVersion = 1021;

using tessa_sysinfo::network::AdapterType;
using PeerId = sorvik_utils::uuid::Uuid;

// The same three texts as the handshake's application record.
struct LegacyAppInfo {
  std::string identifier;
  std::string version;
  std::string build;
  friend bool operator==(const LegacyAppInfo&, const LegacyAppInfo&) = default;
};

// The same two texts as the handshake's operating-system record: "macOS" and "13.4.1 (22F82)".
struct LegacyOsInfo {
  std::string name;
  std::string version;
  static LegacyOsInfo current_os();
  friend bool operator==(const LegacyOsInfo&, const LegacyOsInfo&) = default;
};

struct LegacyPeerInfoPacket {
  std::uint16_t protocol_version = kOurV2ProtocolVersion;
  LegacyAppInfo app_info;
  std::string hostname;
  LegacyOsInfo os_info;
  AdapterType interface_type = AdapterType::Unknown;
  PeerId peer_id;

  // Ours: version 1021, the program's bundle identifier (with "beta"/"dev" for those builds),
  // version and build, the host name ("Unknown" unless UTF-8), the running system, Unknown, and a
  // fresh random peer id (never the stored one).
  static LegacyPeerInfoPacket from(const tessa_identity::AppInfo& app_info);

  std::vector<std::uint8_t> encode() const;
  // Reads one record from the front of `bytes`; bytes after it are ignored.
  static std::expected<LegacyPeerInfoPacket, Error> decode(std::span<const std::uint8_t> bytes);

  friend bool operator==(const LegacyPeerInfoPacket&, const LegacyPeerInfoPacket&) = default;
};

// Header (channel 0, type 1, payload length) and payload.
std::vector<std::uint8_t> v2_frame(const LegacyPeerInfoPacket& packet);

namespace v2 {
// Writes our v2 frame, then reads the client's: a channel byte below 12, any type, a length and the
// payload, decoded as the client's record; all of it by `deadline` when one is given.
std::expected<LegacyPeerInfoPacket, Error> inner_handshake(int stream, const tessa_identity::AppInfo& app_info,
                                                           io::Deadline deadline = std::nullopt);
}  // namespace v2

}  // namespace sorvik_net::handshake::legacy
