/*
 * Speaks the dongle's management protocol over one I2C bus. A probe comes first: it stores the
 * unit's state, capability byte and write chunk size, and later calls shape their traffic by
 * these. `request` uses the capability byte to choose between the bare legacy form and the framed
 * form, which adds a length, a check byte and retries. EDID and factory memory are moved in small
 * addressed pieces, and a store operation is a separate request after the writes.
 */
#include "vexa/device/mdp/quillet.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "sorvik_utils/log.h"
#include "vexa/little_endian.h"

namespace vexa::device::mdp::quillet {
namespace {

using namespace constants;
using namespace std::chrono_literals;

constexpr std::string_view kQuilletTarget = "vexa::device::mdp::quillet";
constexpr int kFramedAttempts = 5;
constexpr int kProbeTries = 3;
// With the 250 ms pause after each failed probe, 40 probes give the unit about 10 seconds to
// return, plus the bus time of the probes themselves.
constexpr int kRebootAlternateProbes = 40;
constexpr auto kStoreSettle = 450ms;
constexpr auto kRebootSettle = 100ms;
constexpr auto kRebootProbePause = 250ms;

std::unexpected<MdpError> invalid_parameter() { return std::unexpected(MdpError::of(MdpError::Kind::InvalidParameter)); }

// [02, 00, 02]
std::string hex_list(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    out += fmt::format("{:02X}", bytes[i]);
  }
  return out + "]";
}

// Decides whether a framed reply starts with a status byte. An operation missing here is taken to
// send one, so a new read operation must be added or its first data byte would be read as a
// status.
bool is_read_op(MgmtOp op) {
  switch (op) {
    case MgmtOp::Version:
    case MgmtOp::Unique:
    case MgmtOp::AltVersion:
    case MgmtOp::BootVersion:
    case MgmtOp::ReadEdid:
    case MgmtOp::ReadFactory: return true;
    default: return false;
  }
}

std::uint8_t xor_of(std::span<const std::uint8_t> bytes) {
  std::uint8_t check = 0;
  for (const auto b : bytes) check ^= b;
  return check;
}

// Together these split a memory address into two bytes, high byte first on the wire. Address
// 0x0148 gives 0x01 and 0x48.
std::uint8_t high(std::size_t address) { return static_cast<std::uint8_t>(address >> 8); }
std::uint8_t low(std::size_t address) { return static_cast<std::uint8_t>(address); }

// Framed reads of 8-byte pieces into `buffer`; `payload_at(p)` asks for the piece at offset p.
template <typename PayloadAt>
std::expected<void, MdpError> read_pieces(const QuilletDevice& device, MgmtOp op, std::span<std::uint8_t> buffer,
                                          PayloadAt payload_at) {
  std::array<std::uint8_t, kReadPiece> piece{};
  for (std::size_t p = 0; p < buffer.size(); p += kReadPiece) {
    const Bytes payload = payload_at(p);
    if (auto sent = device.mgmt_request_errorcheck(op, payload, piece); !sent) return sent;
    // Each request asks for a full 8 bytes, and only the copy is shortened to fit. A 20-byte
    // buffer takes pieces at 0, 8 and 16, and the last one copies 4 bytes. If a piece fails, the
    // earlier ones are already in the buffer.
    std::copy_n(piece.begin(), std::min(kReadPiece, buffer.size() - p), buffer.begin() + static_cast<std::ptrdiff_t>(p));
  }
  return {};
}

// One request per chunk: `prefix_at(p)` followed by the chunk at offset p, handed to `send`.
template <typename PrefixAt, typename Send>
std::expected<void, MdpError> write_chunks(std::span<const std::uint8_t> bytes, std::size_t chunk, PrefixAt prefix_at,
                                           Send send) {
  for (std::size_t p = 0; p < bytes.size(); p += chunk) {
    Bytes payload = prefix_at(p);
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(p);
    // Takes a full chunk without looking at the end of `bytes`, so the length must be a multiple
    // of `chunk`, and `chunk` must not be 0 or the loop would not advance. Callers make sure of
    // both with `fits_chunks`. A failure part way leaves the earlier chunks sent.
    payload.insert(payload.end(), from, from + static_cast<std::ptrdiff_t>(chunk));
    if (auto sent = send(payload); !sent) return sent;
  }
  return {};
}

}  // namespace

std::string_view debug(QuilletState state) {
  switch (state) {
    case QuilletState::NotFound: return "NotFound";
    case QuilletState::Present: return "Present";
    case QuilletState::Bootloader: return "Bootloader";
  }
  return "NotFound";
}

QuilletStatus QuilletStatus::from_byte(std::uint8_t status) {
  // Three flags from bits 0 to 2, then a two-bit number from bits 3 and 4. For example 0x0D gives
  // true, false, true and 1; bits 5 to 7 are ignored.
  return {(status & 0x01) != 0, (status & 0x02) != 0, (status & 0x04) != 0, static_cast<std::uint8_t>((status >> 3) & 0x03)};
}

// The 20 bytes are packed without padding, so the build number starts at the odd offset 7.
// Multi-byte numbers here are little-endian, unlike the 16-bit values sent in requests, which go
// high byte first.
QuilletVersion QuilletVersion::from_version_answer(std::span<const std::uint8_t, kVersionAnswer> answer) {
  QuilletVersion version;
  version.git_sha1 = read_le32(answer.subspan(0, 4));
  version.major = answer[4];
  version.minor = answer[5];
  version.revision = answer[6];
  version.build = read_le32(answer.subspan(7, 4));
  std::copy_n(answer.begin() + 11, 4, version.hardware_revision.begin());
  version.extra = read_le32(answer.subspan(15, 4));
  version.status = QuilletStatus::from_byte(answer[19]);
  return version;
}

// The boot answer is shorter: its build number is a single byte, and it has no hardware revision,
// extra value or status, so these keep their defaults.
QuilletVersion QuilletVersion::from_boot_answer(std::span<const std::uint8_t, kBootVersionAnswer> answer) {
  QuilletVersion version;
  version.git_sha1 = read_le32(answer.subspan(0, 4));
  version.major = answer[4];
  version.minor = answer[5];
  version.revision = answer[6];
  version.build = answer[7];
  return version;
}

// XOR of the bytes, inverted when the unit asks for it. The frame start 32 02 08 08 gives 0x30, or
// 0xCF inverted. With inversion an all-zero reply does not pass, because its body would need a
// check byte of 0xFF.
std::uint8_t check_byte(std::span<const std::uint8_t> bytes, std::uint8_t api_cap) {
  const std::uint8_t check = xor_of(bytes);
  return (api_cap & API_USE_INVERSE) != 0 ? static_cast<std::uint8_t>(check ^ 0xFF) : check;
}

Bytes frame_request(MgmtOp op, std::span<const std::uint8_t> payload, std::uint8_t api_cap) {
  Bytes frame;
  frame.reserve(payload.size() + 3);
  frame.push_back(static_cast<std::uint8_t>(op));
  frame.push_back(static_cast<std::uint8_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  // The check byte covers the operation and length as well as the payload, so it has to be
  // computed after they are in place. A Version request without payload becomes 02 00 02, or 02 00
  // FD with inversion.
  frame.push_back(check_byte(frame, api_cap));
  return frame;
}

bool reply_has_status(MgmtOp op, std::uint8_t api_cap) { return (api_cap & API_ALWAYS_OP_STATUS) != 0 || !is_read_op(op); }

// Optional status, answer and check byte. A 20-byte version answer takes 21 bytes, or 22 when the
// unit sends a status each time; a write without an answer takes 2.
std::size_t framed_reply_length(MgmtOp op, std::size_t answer_length, std::uint8_t api_cap) {
  return (reply_has_status(op, api_cap) ? 1 : 0) + answer_length + 1;
}

// The view gets its length explicitly because the bytes carry no terminator. The comparison covers
// the whole length, so the caller must pass exactly the 8 signature bytes.
std::optional<QuilletState> state_from_signature(std::span<const std::uint8_t> signature) {
  const std::string_view text(reinterpret_cast<const char*>(signature.data()), signature.size());
  if (text == "VexaHw10" || text == "QullHw10") return QuilletState::Present;
  if (text == "VexaBoot" || text == "QullBoot") return QuilletState::Bootloader;
  return std::nullopt;
}

// Both bits are required: a capability byte with only 0x08 or only 0x10 set still gets 4-byte
// chunks.
std::uint8_t chunk_size_for(std::uint8_t api_cap) { return (api_cap & API_CHUNK8) == API_CHUNK8 ? 8 : 4; }

// Sends the operation code and payload with no length or check byte. The reply goes into `answer`
// unverified, and there is one attempt, so a bus error reaches the caller with its errno.
std::expected<void, MdpError> QuilletDevice::mgmt_request_legacy(MgmtOp op, std::span<const std::uint8_t> payload,
                                                                 std::span<std::uint8_t> answer) const {
  Bytes frame;
  frame.reserve(payload.size() + 1);
  frame.push_back(static_cast<std::uint8_t>(op));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return interface.send_request(kMgmtWriteAddress, frame, kMgmtReadAddress, answer);
}

// Makes up to five attempts with the same frame and no pause between them. `answer` is written
// only after a reply has passed its checks, so it is untouched on failure.
std::expected<void, MdpError> QuilletDevice::mgmt_request_errorcheck(MgmtOp op, std::span<const std::uint8_t> payload,
                                                                     std::span<std::uint8_t> answer) const {
  if (payload.size() > kMaxPayload) return invalid_parameter();
  const bool inverse = (api_cap & API_USE_INVERSE) != 0;
  sorvik_utils::log::trace(kQuilletTarget, "mgmt_request_errorcheck: op={}, api_cap=0x{:02X}, API_ALWAYS_OP_STATUS={}", debug(op),
                           api_cap, (api_cap & API_ALWAYS_OP_STATUS) != 0);
  const bool in_status = reply_has_status(op, api_cap);
  const Bytes frame = frame_request(op, payload, api_cap);
  Bytes reply(framed_reply_length(op, answer.size(), api_cap));
  for (int retry = 0; retry < kFramedAttempts; ++retry) {
    sorvik_utils::log::trace(kQuilletTarget, "I2C[out] {}", hex_list(frame));
    // Clears what the previous attempt received, so that old bytes cannot be mistaken for part of
    // this reply.
    std::fill(reply.begin(), reply.end(), std::uint8_t{0});
    if (const auto sent = interface.send_request(kMgmtWriteAddress, frame, kMgmtReadAddress, reply); !sent) {
      sorvik_utils::log::warn(kQuilletTarget, "I2C request failed: {}, retry={}", sent.error().debug(), retry);
      continue;
    }
    sorvik_utils::log::trace(kQuilletTarget, "I2C[in] {}", hex_list(reply));
    const std::span<const std::uint8_t> body(reply.data(), reply.size() - 1);
    const std::uint8_t plain = xor_of(body);
    const std::uint8_t expected = check_byte(body, api_cap);
    // Checked before the status is looked at, so a damaged status byte leads to a retry and not to
    // a wrong verdict.
    if (expected != reply.back()) {
      sorvik_utils::log::warn(kQuilletTarget,
                              "Vexa mDP checksum [in] error: expected 0x{:02X} (non-inv: 0x{:02X}), got 0x{:02X}, "
                              "in_status={}, data_len={}, use_inverse={}, reply={}, retry={}",
                              expected, plain, reply.back(), in_status ? 1 : 0, answer.size(), inverse, hex_list(reply),
                              retry);
      continue;
    }
    if (!in_status) {
      std::copy_n(reply.begin(), answer.size(), answer.begin());
      return {};
    }
    // A `break` here leaves only the switch, so the loop goes on to the next attempt.
    // OpNotSupported returns at once, since the unit has understood the request and refused it.
    switch (reply[0]) {
      case kStatusDone: std::copy_n(reply.begin() + 1, answer.size(), answer.begin()); return {};
      case kStatusRequestCheckError: sorvik_utils::log::warn(kQuilletTarget, "Vexa mDP checksum [out] error, retry={}", retry); break;
      case kStatusPacketError: sorvik_utils::log::warn(kQuilletTarget, "Vexa mDP Packet Error, retry={}", retry); break;
      case kStatusOpNotSupported: return std::unexpected(MdpError::of(MdpError::Kind::OpNotSupported));
      default: sorvik_utils::log::warn(kQuilletTarget, "Vexa mDP Unknown Error: 0x{:02X}, retry={}", reply[0], retry); break;
    }
  }
  // Reached after any mix of failures, so bus errors and packet errors also end up as
  // ChecksumError; the log lines hold the actual causes.
  return std::unexpected(MdpError::of(MdpError::Kind::ChecksumError));
}

// Uses the legacy form because the capabilities are not known until this answer arrives: 8
// signature bytes, then the capability byte. The fields change only on success, so a failed probe
// keeps the earlier ones. The last attempt decides the error: its bus error if it failed, NoDevice
// if something answered with another signature.
std::expected<void, MdpError> QuilletDevice::probe() {
  std::array<std::uint8_t, kProbeAnswer> answer{};
  for (int attempt = 1; attempt <= kProbeTries; ++attempt) {
    answer.fill(0);
    const auto sent = mgmt_request_legacy(MgmtOp::Probe, {}, answer);
    if (sent) {
      if (const auto found = state_from_signature(std::span(answer).first(8))) {
        state = *found;
        api_cap = answer[8];
        // Derived here so that the chunk size and capability byte stay in step. A byte of 0x59
        // means framed requests, inverted check bytes and 8-byte chunks, with a status only on
        // operations that are not reads.
        chunk_size = chunk_size_for(api_cap);
        return {};
      }
    }
    if (attempt == kProbeTries) {
      if (!sent) return std::unexpected(sent.error());
      return std::unexpected(MdpError::of(MdpError::Kind::NoDevice));
    }
  }
  return std::unexpected(MdpError::of(MdpError::Kind::NoDevice));
}

// Depends on the capability byte from an earlier probe.
std::expected<void, MdpError> QuilletDevice::request(MgmtOp op, std::span<const std::uint8_t> payload,
                                                     std::span<std::uint8_t> answer) const {
  if ((api_cap & API_ERRORCHECK) != 0) return mgmt_request_errorcheck(op, payload, answer);
  return mgmt_request_legacy(op, payload, answer);
}

std::expected<QuilletVersion, MdpError> QuilletDevice::version_of(MgmtOp op) const {
  std::array<std::uint8_t, kVersionAnswer> answer{};
  if (auto sent = request(op, {}, answer); !sent) return std::unexpected(sent.error());
  return QuilletVersion::from_version_answer(answer);
}

std::expected<QuilletVersion, MdpError> QuilletDevice::version() const { return version_of(MgmtOp::Version); }

std::expected<QuilletVersion, MdpError> QuilletDevice::alternate_version() const { return version_of(MgmtOp::AltVersion); }

std::expected<QuilletVersion, MdpError> QuilletDevice::boot_version() const {
  std::array<std::uint8_t, kBootVersionAnswer> answer{};
  if (auto sent = request(MgmtOp::BootVersion, {}, answer); !sent) {
    // A unit that refuses this operation is reported as boot version 1.0 style data, with only
    // `major` set by hand; other errors are passed on.
    if (sent.error().kind != MdpError::Kind::OpNotSupported) return std::unexpected(sent.error());
    QuilletVersion first;
    first.major = 1;
    return first;
  }
  return QuilletVersion::from_boot_answer(answer);
}

std::expected<std::array<std::uint8_t, kUniqueAnswer>, MdpError> QuilletDevice::unique_id() const {
  std::array<std::uint8_t, kUniqueAnswer> answer{};
  if (auto sent = request(MgmtOp::Unique, {}, answer); !sent) return std::unexpected(sent.error());
  return answer;
}

std::expected<void, MdpError> QuilletDevice::hotplug_set(bool enabled) const {
  // The wire value is the reverse of the argument: 0 enables and 1 disables.
  const std::uint8_t payload[] = {static_cast<std::uint8_t>(enabled ? 0 : 1)};
  return request(MgmtOp::Hotplug, payload, {});
}

std::expected<void, MdpError> QuilletDevice::hotplug_reattach(std::uint16_t value) const {
  // `value` follows the leading 0x02 high byte first, so 0x1234 is sent as 02 12 34.
  const std::uint8_t payload[] = {0x02, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return request(MgmtOp::Hotplug, payload, {});
}

std::expected<void, MdpError> QuilletDevice::led_set(std::uint8_t a, std::uint8_t b, std::uint16_t c) const {
  const std::uint8_t payload[] = {a, b, static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
  return request(MgmtOp::Light, payload, {});
}

std::expected<void, MdpError> QuilletDevice::reboot() const { return request(MgmtOp::Reboot, {}, {}); }

// Not const, because the successful probe replaces the state, capabilities and chunk size with
// those of the image now running. That probe also accepts a unit in its bootloader, so success
// alone does not tell which state it came back in.
std::expected<void, MdpError> QuilletDevice::reboot_alternate() {
  if (auto sent = request(MgmtOp::RebootAlt, {}, {}); !sent) return sent;
  // The pause comes before the first probe, since a unit that still answered would be taken as
  // already back.
  interface.clock().sleep(kRebootSettle);
  for (int attempt = 0; attempt < kRebootAlternateProbes; ++attempt) {
    if (probe()) return {};
    interface.clock().sleep(kRebootProbePause);
  }
  return std::unexpected(MdpError::of(MdpError::Kind::TimeoutError));
}

std::expected<void, MdpError> QuilletDevice::read_edid(std::span<std::uint8_t> buffer) const {
  if (buffer.empty() || buffer.size() > kMaxEdidBytes) return invalid_parameter();
  // Without framing, the EDID memory is addressed directly: offset 0 is written, then the whole
  // buffer is read in one transaction.
  if ((api_cap & API_ERRORCHECK) == 0) {
    const std::uint8_t offset[] = {0x00};
    return interface.send_request(kEdidWriteAddress, offset, kEdidReadAddress, buffer);
  }
  return read_pieces(*this, MgmtOp::ReadEdid, buffer,
                     [](std::size_t p) { return Bytes{low(p), static_cast<std::uint8_t>(kReadPiece)}; });
}

// The offset travels in one byte, which is enough because the last chunk of 256 bytes starts at
// 248 or 252. Unframed units get the offset and data written straight to the EDID memory, with no
// reply to read.
std::expected<void, MdpError> QuilletDevice::write_edid(std::span<const std::uint8_t> bytes) const {
  if (!fits_chunks(bytes.size(), kMaxEdidBytes)) return invalid_parameter();
  const bool framed = (api_cap & API_ERRORCHECK) != 0;
  return write_chunks(bytes, chunk_size, [](std::size_t p) { return Bytes{low(p)}; },
                      [&](std::span<const std::uint8_t> payload) {
                        return framed ? mgmt_request_errorcheck(MgmtOp::WriteEdid, payload, {})
                                      : interface.send_request(kEdidWriteAddress, payload, 0, {});
                      });
}

// The zero test on `chunk_size` must come before the remainder, which would otherwise divide by
// zero. A length of 12 fits 4-byte chunks but not 8-byte ones.
bool QuilletDevice::fits_chunks(std::size_t length, std::size_t most) const {
  return length != 0 && length <= most && chunk_size != 0 && length % chunk_size == 0;
}

std::expected<void, MdpError> QuilletDevice::store_edid() const { return request(MgmtOp::StoreEdid, {}, {}); }

// The pause follows only an accepted request; a failed one returns at once.
std::expected<void, MdpError> QuilletDevice::request_then_settle(MgmtOp op) const {
  if (auto sent = request(op, {}, {}); !sent) return sent;
  interface.clock().sleep(kStoreSettle);
  return {};
}

std::expected<void, MdpError> QuilletDevice::clear_edid() const { return request_then_settle(MgmtOp::ClearEdid); }

std::expected<void, MdpError> QuilletDevice::read_factory(std::uint8_t slot, std::span<std::uint8_t> buffer) const {
  if (buffer.empty() || buffer.size() > kFactorySlotBytes) return invalid_parameter();
  // Slots lie back to back, 64 bytes each, so slot 5 starts at 320, sent as 01 40. Even slot 255
  // ends below 16384, so two address bytes are enough.
  const std::size_t base = slot * kFactorySlotBytes;
  return read_pieces(*this, MgmtOp::ReadFactory, buffer, [base](std::size_t p) {
    return Bytes{high(base + p), low(base + p), static_cast<std::uint8_t>(kReadPiece)};
  });
}

std::expected<void, MdpError> QuilletDevice::write_factory(std::uint8_t slot, std::span<const std::uint8_t> bytes) const {
  if (!fits_chunks(bytes.size(), kFactorySlotBytes)) return invalid_parameter();
  const std::size_t base = slot * kFactorySlotBytes;
  // Two address bytes and an 8-byte chunk make 10 bytes, exactly the `kMaxPayload` limit, so
  // neither can grow without raising it.
  return write_chunks(bytes, chunk_size, [base](std::size_t p) { return Bytes{high(base + p), low(base + p)}; },
                      [&](std::span<const std::uint8_t> payload) {
                        return mgmt_request_errorcheck(MgmtOp::WriteFactory, payload, {});
                      });
}

std::expected<void, MdpError> QuilletDevice::store_factory() const { return request_then_settle(MgmtOp::StoreFactory); }

}  // namespace vexa::device::mdp::quillet
