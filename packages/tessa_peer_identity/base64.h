// RFC 4648 Base64 with the "+" and "/" alphabet and "=" padding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessa_peer_identity::base64 {

std::string encode(std::span<const std::uint8_t> bytes);

// Strict: only the alphabet, padding only at the end and only as much as the length needs.
// Line breaks and other white space are the caller's business (PEM strips them first).
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace tessa_peer_identity::base64
