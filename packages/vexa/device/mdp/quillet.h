// The dongle's management endpoint on one display I2C bus: probing for the unit, and its
// operations in the legacy form (op and payload, answer raw) or the framed form (length and check
// bytes, a status byte, five attempts), as the capability byte of the last probe chooses. Every
// operation blocks its caller for its transactions and waits (on the bus's clock). A device is
// used by one thread at a time; two copies address the same unit and must not overlap.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/device/mdp/constants.h"
#include "vexa/device/mdp/error.h"
#include "vexa/device/mdp/i2c.h"

namespace vexa::device::mdp::quillet {

using constants::MgmtOp;
using Bytes = std::vector<std::uint8_t>;

// What the last probe found.
enum class QuilletState : std::uint8_t { NotFound = 0, Present = 1, Bootloader = 2 };
std::string_view debug(QuilletState state);

struct QuilletStatus {
  bool bit0 = false;
  bool eeprom_error = false;
  bool jitter_warning = false;
  std::uint8_t image = 0;  // 0 boot loader, 1 image 1, 2 image 2, 3 invalid

  static QuilletStatus from_byte(std::uint8_t status);
  friend bool operator==(const QuilletStatus&, const QuilletStatus&) = default;
};

struct QuilletVersion {
  QuilletStatus status;
  std::uint32_t git_sha1 = 0;
  std::uint32_t build = 0;
  std::array<std::uint8_t, 4> hardware_revision{};
  std::uint32_t extra = 0;
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t revision = 0;

  // The 20-byte answer of Version and AltVersion.
  static QuilletVersion from_version_answer(std::span<const std::uint8_t, constants::kVersionAnswer> answer);
  // The 8-byte answer of BootVersion; status, hardware revision and extra stay zero.
  static QuilletVersion from_boot_answer(std::span<const std::uint8_t, constants::kBootVersionAnswer> answer);
  friend bool operator==(const QuilletVersion&, const QuilletVersion&) = default;
};

// The framed form's check: the XOR of `bytes`, inverted when `api_cap` asks for it.
std::uint8_t check_byte(std::span<const std::uint8_t> bytes, std::uint8_t api_cap);
// Op, payload length, payload, check. The payload is at most constants::kMaxPayload bytes.
Bytes frame_request(MgmtOp op, std::span<const std::uint8_t> payload, std::uint8_t api_cap);
// Whether the framed reply to `op` opens with a status byte.
bool reply_has_status(MgmtOp op, std::uint8_t api_cap);
// Bytes of the framed reply that carries an answer of `answer_length` bytes.
std::size_t framed_reply_length(MgmtOp op, std::size_t answer_length, std::uint8_t api_cap);
// Present or Bootloader for the four known probe signatures, nothing for any other.
std::optional<QuilletState> state_from_signature(std::span<const std::uint8_t> signature);
// 4 bytes per write request, or 8 when both API_CHUNK8 bits are set.
std::uint8_t chunk_size_for(std::uint8_t api_cap);

class QuilletDevice {
 public:
  explicit QuilletDevice(i2c::I2CInterface interface = {}) : interface(std::move(interface)) {}

  i2c::I2CInterface interface;
  std::uint8_t api_cap = 0;
  std::uint8_t chunk_size = 4;
  QuilletState state = QuilletState::NotFound;

  std::expected<void, MdpError> mgmt_request_legacy(MgmtOp op, std::span<const std::uint8_t> payload,
                                                    std::span<std::uint8_t> answer) const;
  std::expected<void, MdpError> mgmt_request_errorcheck(MgmtOp op, std::span<const std::uint8_t> payload,
                                                        std::span<std::uint8_t> answer) const;

  // Up to 3 legacy probes; success fixes state, api_cap and chunk_size. A failure changes nothing.
  std::expected<void, MdpError> probe();

  std::expected<QuilletVersion, MdpError> version() const;
  std::expected<QuilletVersion, MdpError> alternate_version() const;
  // A unit that does not support the request answers 1.0.0.
  std::expected<QuilletVersion, MdpError> boot_version() const;
  std::expected<std::array<std::uint8_t, constants::kUniqueAnswer>, MdpError> unique_id() const;

  std::expected<void, MdpError> hotplug_set(bool enabled) const;
  std::expected<void, MdpError> hotplug_reattach(std::uint16_t value) const;
  std::expected<void, MdpError> led_set(std::uint8_t a, std::uint8_t b, std::uint16_t c) const;
  // Returns at once; the unit is away for a while.
  std::expected<void, MdpError> reboot() const;
  // Probes until the unit answers again (at most 40 probes), else TimeoutError.
  std::expected<void, MdpError> reboot_alternate();

  // 1 to 256 bytes.
  std::expected<void, MdpError> read_edid(std::span<std::uint8_t> buffer) const;
  // 1 to 256 bytes, a multiple of chunk_size. Chunks written before a failure stay written.
  std::expected<void, MdpError> write_edid(std::span<const std::uint8_t> bytes) const;
  std::expected<void, MdpError> store_edid() const;
  std::expected<void, MdpError> clear_edid() const;

  // Framed whatever the capability byte says. 1 to 64 bytes of the 64-byte slot.
  std::expected<void, MdpError> read_factory(std::uint8_t slot, std::span<std::uint8_t> buffer) const;
  // 1 to 64 bytes, a multiple of chunk_size.
  std::expected<void, MdpError> write_factory(std::uint8_t slot, std::span<const std::uint8_t> bytes) const;
  std::expected<void, MdpError> store_factory() const;

 private:
  // Framed or legacy, as the capability byte says.
  std::expected<void, MdpError> request(MgmtOp op, std::span<const std::uint8_t> payload,
                                        std::span<std::uint8_t> answer) const;
  std::expected<QuilletVersion, MdpError> version_of(MgmtOp op) const;
  // 1 to `most` bytes in whole chunks.
  bool fits_chunks(std::size_t length, std::size_t most) const;
  // The request, then the settling wait when it succeeded.
  std::expected<void, MdpError> request_then_settle(MgmtOp op) const;
};

}  // namespace vexa::device::mdp::quillet

namespace vexa::device::mdp {
using quillet::QuilletDevice;
using quillet::QuilletState;
using quillet::QuilletStatus;
using quillet::QuilletVersion;
}  // namespace vexa::device::mdp
