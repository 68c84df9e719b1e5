// vexa::firmware: opening a firmware image file of either form. See vexa/firmware/error.h for the
// interface both forms share.
#pragma once

#include <filesystem>

#include "vexa/firmware/decrypted.h"
#include "vexa/firmware/encrypted.h"
#include "vexa/firmware/error.h"

namespace vexa::firmware {

// A container when magic, length and CRC check out, else a plain set, else InvalidFormat; a
// missing path or a directory is InputNotFound, an unreadable file FileError.
Result<FirmwareBox> open(std::filesystem::path path);

// The same choice over bytes already in memory.
Result<FirmwareBox> parse(std::span<const std::uint8_t> bytes);

}  // namespace vexa::firmware
