// vexa::firmware::decrypted: the plain image set — a boot image and two application images, each
// with its program header (word 7 the integrity value) and its information block at offset 192.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "vexa/firmware/error.h"

namespace vexa::firmware::decrypted {

inline constexpr std::size_t kHeaderLength = 32;
inline constexpr std::size_t kInfoOffset = 192;
inline constexpr std::size_t kInfoLength = 30;

struct ProgramHeader {
  std::array<std::uint32_t, 8> words{};

  // From the first 32 bytes; fewer gives "failed to fill whole buffer".
  static std::expected<ProgramHeader, sorvik_utils::io::IoError> from_bytes(std::span<const std::uint8_t> bytes);
  Bytes to_bytes() const;
  // Word 7 = 0 - (words 0..6 + crc) modulo 2^32.
  void set_integrity_value(std::uint32_t crc);
  friend bool operator==(const ProgramHeader&, const ProgramHeader&) = default;
};

struct Info {
  std::uint32_t git_sha1 = 0;
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t revision = 0;
  std::uint32_t build = 0;
  std::array<std::uint8_t, 4> magic{};
  std::uint8_t reserved = 0;
  std::array<std::uint8_t, 10> firmware_id{};
  std::uint32_t fw_length = 0;

  static std::expected<Info, sorvik_utils::io::IoError> from_bytes(std::span<const std::uint8_t> bytes);
  Bytes to_bytes() const;
  // A line break, then five tab-led lines; bytes that are not UTF-8 show as \xNN.
  std::string to_string() const;
  friend bool operator==(const Info&, const Info&) = default;
};

struct Image {
  Bytes data;  // fw_length bytes exactly as read
  ProgramHeader header;
  Info info;

  // The image starting at `start`, and the offset where it ends.
  static Result<std::pair<Image, std::size_t>> try_from_start(std::span<const std::uint8_t> bytes, std::size_t start);
  // `data` with the current header over its first 32 bytes.
  Bytes serialised() const;
  void set_integrity_value();
  // Whether the header words and the CRC-32 of bytes 32 to the end sum to zero modulo 2^32.
  bool integrity_holds() const;
};

struct DecryptedFirmwareMeta {
  std::size_t boot_start_address = 0;
  std::size_t boot_end_address = 0;
  std::size_t img1_start_address = 0;
  std::size_t img1_end_address = 0;
  std::size_t img2_start_address = 0;
  std::size_t img2_end_address = 0;
  std::string debug() const;
};

class DecryptedFirmware final : public Firmware {
 public:
  Image boot;
  Image img1;
  Image img2;

  DecryptedFirmware(Image boot_image, Image image1, Image image2)
      : boot(std::move(boot_image)), img1(std::move(image1)), img2(std::move(image2)) {}
  // Bytes after image 2 are dropped.
  static Result<DecryptedFirmware> from_bytes(std::span<const std::uint8_t> bytes);
  Bytes to_bytes() const;
  Bytes boot_bytes() const { return boot.serialised(); }
  DecryptedFirmwareMeta meta() const;

  ImageVersion version() const override;
  Result<void> write_to_file(std::filesystem::path path) const override;
  Result<void> sign_contents() override;
  Bytes img1_bytes() const override { return img1.serialised(); }
  Bytes img2_bytes() const override { return img2.serialised(); }
  bool is_encrypted() const override { return false; }

 protected:
  Result<FirmwareBox> encrypt_owned(FirmwareBox self, std::span<const std::uint8_t> key) override;
};

// What the container's unit_type says for an image 1 id: "mdp\0", "hdmi" or "none".
std::array<std::uint8_t, 4> unit_type_of(const std::array<std::uint8_t, 10>& firmware_id);

}  // namespace vexa::firmware::decrypted
