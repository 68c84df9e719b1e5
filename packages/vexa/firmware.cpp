/*
 * Turns a path or a buffer into a FirmwareBox: open loads the whole file and passes it to parse,
 * which tries the container form before the plain set. The error of each attempt is dropped, so
 * bytes that fit neither form give InvalidFormat whichever check stopped them.
 */
#include "vexa/firmware.h"

#include <system_error>

#include "sorvik_utils/fs/read_file.h"

namespace vexa::firmware {

Result<FirmwareBox> open(std::filesystem::path path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A lookup that fails for another reason, such as a refused directory, also ends as
  // InputNotFound.
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    return std::unexpected(FirmwareError::of(FirmwareError::Kind::InputNotFound));
  }
  auto content = sorvik_utils::fs::read_file(path);
  if (!content) return std::unexpected(FirmwareError::file(sorvik_utils::io::IoError::from_errno(content.error().value())));
  return parse(std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
}

Result<FirmwareBox> parse(std::span<const std::uint8_t> bytes) {
  if (auto container = encrypted::EncryptedFirmware::from_bytes(bytes)) {
    return std::make_unique<encrypted::EncryptedFirmware>(std::move(*container));
  }
  if (auto set = decrypted::DecryptedFirmware::from_bytes(bytes)) {
    return std::make_unique<decrypted::DecryptedFirmware>(std::move(*set));
  }
  return std::unexpected(FirmwareError::of(FirmwareError::Kind::InvalidFormat));
}

}  // namespace vexa::firmware
