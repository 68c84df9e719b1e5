// The v1 record: a binary property list ("bplist00") of one dictionary, compressed as one FastLZ
// level-1 block, behind the 4-byte header (channel 0, type 0, block length). Only ever written.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "sorvik_net/handshake/legacy/error.h"
#include "tessa_identity/app_info.h"

namespace sorvik_net::handshake::legacy {

inline constexpr std::int64_t kConnectivityVersion = 1;
inline constexpr std::size_t kV1CompressionBuffer = 4096;

struct LegacyPeerInfo {
  std::string bundle_identifier;  // "CFBundleIdentifier"
  std::string host_name;          // "QXHostName"
  std::int64_t connectivity_version = kConnectivityVersion;  // "QXConnectivityVersion"
  std::string platform;           // "QXDevicePlatformString"

  // Ours: the generation's identifier for our identity (Tessaron, TessaronDrennor and VexaDisplay
  // have one, every other identity "com.tessa-hq.UnknownTool"), the host name ("Unknown" unless
  // UTF-8) and the platform's name.
  static LegacyPeerInfo from(const tessa_identity::AppInfo& app_info);

  // The property list, entries in the order above.
  std::expected<std::vector<std::uint8_t>, Error> to_bplist() const;
};

// The whole frame: header and compressed property list. A block that would not fit the 4096-byte
// compression buffer is an error.
std::expected<std::vector<std::uint8_t>, Error> v1_frame(const LegacyPeerInfo& info);

namespace v1 {
// Writes our v1 frame; reads nothing.
std::expected<void, Error> inner_handshake(int stream, const tessa_identity::AppInfo& app_info);
}  // namespace v1

// The machine's host name, or `fallback` when it is not UTF-8.
std::string host_name_or(std::string_view fallback);

}  // namespace sorvik_net::handshake::legacy
