/*
 * Converts change sets to and from their byte form and cuts large ones into messages that fit. The
 * encoder and the splitter both measure with entry_size, so a part accepted here encodes to
 * exactly the size counted for it. Decoding moves one cursor forward and gives up at the first
 * short read or bad key, returning no partial map.
 */
#include "sorvik_services/shared/state_sync/protocol.h"

#include "sorvik_utils/utf8.h"

namespace sorvik_services_shared::state_sync::protocol {

using sorvik_net::protocol::Bytes;
using sorvik_net::protocol::get_u64_le;
using sorvik_net::protocol::put_u64_le;

std::expected<MessageType, InvalidMessageType> message_type_from_u8(std::uint8_t value) {
  // The range check relies on the enumerators being contiguous from 1 to 3.
  if (value < 1 || value > 3) return std::unexpected(InvalidMessageType{});
  return static_cast<MessageType>(value);
}

Bytes encode(const SyncMessage& message) {
  std::size_t size = kEmptyBodySize;
  for (const auto& [k, v] : message) size += entry_size(k.size(), v.size());
  Bytes out;
  out.reserve(size);
  put_u64_le(out, message.size());
  for (const auto& [k, v] : message) {
    put_u64_le(out, k.size());
    out.insert(out.end(), k.begin(), k.end());
    put_u64_le(out, v.size());
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

std::string DecodeError::text() const {
  return kind == Kind::UnexpectedEnd ? "failed to fill whole buffer" : "invalid utf-8 in key";
}

std::expected<SyncMessage, DecodeError> decode(std::span<const std::uint8_t> body) {
  std::size_t at = 0;
  const auto length = [&]() -> std::optional<std::uint64_t> {
    // The cursor never passes the end, so this subtraction cannot wrap.
    if (body.size() - at < 8) return std::nullopt;
    const auto v = get_u64_le(body.data() + at);
    at += 8;
    return v;
  };
  const auto text = [&](std::uint64_t n) -> std::optional<std::string> {
    // Compared at 64 bits before narrowing, so an oversized length fails here instead of being
    // truncated.
    if (body.size() - at < n) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(body.data() + at), static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
    return s;
  };
  const DecodeError end{DecodeError::Kind::UnexpectedEnd};
  auto count = length();
  if (!count) return std::unexpected(end);
  SyncMessage out;
  // The count is not used to reserve memory; one that is too large simply runs out of bytes.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto key_len = length();
    if (!key_len) return std::unexpected(end);
    auto key = text(*key_len);
    if (!key) return std::unexpected(end);
    if (!sorvik_utils::utf8::is_valid(*key)) return std::unexpected(DecodeError{DecodeError::Kind::InvalidUtf8});
    auto value_len = length();
    if (!value_len) return std::unexpected(end);
    auto value = text(*value_len);
    if (!value) return std::unexpected(end);
    out.insert_or_assign(std::move(*key), std::move(*value));
  }
  return out;
}

Split split_to_fit(SyncMessage message, std::size_t max_body) {
  Split split;
  SyncMessage part;
  std::size_t size = kEmptyBodySize;
  for (auto& [k, v] : message) {
    const auto entry = entry_size(k.size(), v.size());
    // Tested against an empty body, so an oversized entry is dropped without closing the current
    // part.
    if (kEmptyBodySize + entry > max_body) {
      split.dropped.push_back(k);
      continue;
    }
    // With max_body 60 and entries of 24 bytes, two give 8 + 24 + 24 = 56; a third would make 80,
    // so it opens a new part.
    if (size + entry > max_body) {
      split.parts.push_back(std::move(part));
      part = {};
      size = kEmptyBodySize;
    }
    size += entry;
    // Map keys are const, so the key is copied while the value moves.
    part.emplace(k, std::move(v));
  }
  // An empty message, or one whose entries were all dropped, still yields one empty part.
  if (!part.empty() || split.parts.empty()) split.parts.push_back(std::move(part));
  return split;
}

}  // namespace sorvik_services_shared::state_sync::protocol
