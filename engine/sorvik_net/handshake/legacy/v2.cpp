/*
 * Encodes our v2 record, exchanges it with the client over a stream and decodes the answer.
 * `inner_handshake` sends our whole frame before reading anything, then takes the client's header
 * and payload in turn and hands the payload to `decode`. `encode` appends fields through the
 * `put_` helpers and `decode` takes them back through `Reader`; nothing in the bytes names a
 * field, so both must keep the same order and widths. The first failed read or write ends the
 * exchange with its error.
 */
#include "sorvik_net/handshake/legacy/v2.h"

#include <fmt/format.h>

#include "sorvik_net/handshake/legacy/legacy.h"
#include "sorvik_net/handshake/legacy/v1.h"
#include "sorvik_net/protocol/errors.h"
#include "sorvik_utils/utf8.h"
#include "tessa_sysinfo/system_version.h"

namespace sorvik_net::handshake::legacy {
namespace {

// Shifting puts the low byte first whatever the machine's byte order: 1021 (0x03fd) becomes fd 03.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The count is in bytes, not characters, and takes 8 bytes itself, so "h" needs 9 in all.
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  put_u64(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

// Reads fields from the front of a byte range, as the compact decoder does.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Reads a little-endian integer of `width` bytes, at most 8 because the result has 64 bits.
  // Nothing is consumed when too few bytes remain. For fd 03 it gives 0xfd + 0x03 * 256 = 1021.
  std::expected<std::uint64_t, Error> uint(std::size_t width) {
    if (bytes_.size() < width) return eof();
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(bytes_[i]) << (8 * i);
    bytes_ = bytes_.subspan(width);
    return v;
  }
  std::expected<std::span<const std::uint8_t>, Error> bytes() {
    auto length = uint(8);
    if (!length) return std::unexpected(length.error());
    // Compared as 64 bits before the casts, so a huge count is refused before it is narrowed or
    // used to slice.
    if (*length > bytes_.size()) return eof();
    auto out = bytes_.first(static_cast<std::size_t>(*length));
    bytes_ = bytes_.subspan(static_cast<std::size_t>(*length));
    return out;
  }
  std::expected<std::string, Error> text() {
    auto raw = bytes();
    if (!raw) return std::unexpected(raw.error());
    std::string s(raw->begin(), raw->end());
    if (!sorvik_utils::utf8::is_valid(s)) return std::unexpected(Error::of("Compact", "invalid UTF-8 in a text field"));
    return s;
  }

 private:
  static std::unexpected<Error> eof() {
    return std::unexpected(Error::of("Compact", "io error: unexpected end of file"));
  }
  // What is left to read. It is only a view, so the caller's bytes must outlive the reader and the
  // spans that `bytes` returns.
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

LegacyOsInfo LegacyOsInfo::current_os() {
  const auto system = tessa_sysinfo::system_version();
  return LegacyOsInfo{std::string(tessa_sysinfo::to_string(system.system)), system.version.to_string()};
}

LegacyPeerInfoPacket LegacyPeerInfoPacket::from(const tessa_identity::AppInfo& app_info) {
  LegacyPeerInfoPacket packet;
  packet.protocol_version = kOurV2ProtocolVersion;
  packet.app_info = LegacyAppInfo{app_info.identity.bundle_id().to_string(), app_info.version, app_info.build};
  packet.hostname = host_name_or("Unknown");
  packet.os_info = LegacyOsInfo::current_os();
  packet.interface_type = AdapterType::Unknown;
  packet.peer_id = PeerId::new_v4();
  return packet;
}

std::vector<std::uint8_t> LegacyPeerInfoPacket::encode() const {
  std::vector<std::uint8_t> out;
  put_u16(out, protocol_version);
  put_text(out, app_info.identifier);
  put_text(out, app_info.version);
  put_text(out, app_info.build);
  put_text(out, hostname);
  put_text(out, os_info.name);
  put_text(out, os_info.version);
  put_u32(out, static_cast<std::uint32_t>(interface_type));
  put_u64(out, peer_id.bytes.size());
  out.insert(out.end(), peer_id.bytes.begin(), peer_id.bytes.end());
  return out;
}

std::expected<LegacyPeerInfoPacket, Error> LegacyPeerInfoPacket::decode(std::span<const std::uint8_t> bytes) {
  Reader in(bytes);
  LegacyPeerInfoPacket packet;
  auto version = in.uint(2);
  if (!version) return std::unexpected(version.error());
  packet.protocol_version = static_cast<std::uint16_t>(*version);
  // Same order as in `encode`. The pointers let one loop fill the six texts in place, and the
  // first bad one ends decoding.
  for (std::string* field : {&packet.app_info.identifier, &packet.app_info.version, &packet.app_info.build,
                             &packet.hostname, &packet.os_info.name, &packet.os_info.version}) {
    auto text = in.text();
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  auto kind = in.uint(4);
  if (!kind) return std::unexpected(kind.error());
  // Checked before the cast, so an index past the last kind never becomes an `AdapterType`.
  // `P2PUSB` is taken as that last kind and the 7 in the message is a literal, so a kind added
  // after it needs both changed.
  if (*kind > static_cast<std::uint64_t>(AdapterType::P2PUSB)) {
    return std::unexpected(
        Error::of("Compact", fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 7", *kind)));
  }
  packet.interface_type = static_cast<AdapterType>(*kind);
  auto id = in.bytes();
  if (!id) return std::unexpected(id.error());
  // The id carries its own count, which can disagree with the fixed 16-byte array; without this
  // check a longer id would be copied past its end.
  if (id->size() != 16) {
    return std::unexpected(Error::of("Compact", fmt::format("invalid length {}, expected 16 bytes", id->size())));
  }
  std::copy(id->begin(), id->end(), packet.peer_id.bytes.begin());
  return packet;
}

std::vector<std::uint8_t> v2_frame(const LegacyPeerInfoPacket& packet) {
  const auto payload = packet.encode();
  std::vector<std::uint8_t> frame = {0, 1};
  // The length counts the payload without the header: 89 bytes give 59 00.
  put_u16(frame, static_cast<std::uint16_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

namespace v2 {

std::expected<LegacyPeerInfoPacket, Error> inner_handshake(int stream, const tessa_identity::AppInfo& app_info, io::Deadline deadline) {
  const auto frame = v2_frame(LegacyPeerInfoPacket::from(app_info));
  if (auto header = io::write_all(stream, frame.data(), 4, deadline); !header) return std::unexpected(header.error());
  if (auto payload = io::write_all(stream, frame.data() + 4, frame.size() - 4, deadline); !payload) {
    return std::unexpected(payload.error());
  }
  std::uint8_t channel = 0, type = 0, length[2] = {};
  // Reading the channel alone lets a wrong one be reported without waiting for the rest of the
  // header.
  if (auto got = io::read_exact(stream, &channel, 1, deadline); !got) return std::unexpected(got.error());
  if (channel >= 12) {
    const auto framing = sorvik_net::protocol::ProtocolError::invalid_channel(channel);
    return std::unexpected(Error{framing.to_string(), framing.debug()});
  }
  // Read to step past it; the value is not examined.
  if (auto got = io::read_exact(stream, &type, 1, deadline); !got) return std::unexpected(got.error());
  if (auto got = io::read_exact(stream, length, 2, deadline); !got) return std::unexpected(got.error());
  // Two length bytes cap this buffer at 65535 bytes. An empty payload ends as an error in
  // `decode`, which finds no version.
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(length[0] | (length[1] << 8)));
  if (auto got = io::read_exact(stream, payload.data(), payload.size(), deadline); !got) return std::unexpected(got.error());
  return LegacyPeerInfoPacket::decode(payload);
}

}  // namespace v2
}  // namespace sorvik_net::handshake::legacy
