#include "sorvik_net/sockets/encrypted_udp/encryption_keys.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sorvik_utils/log.h"

namespace sorvik_net::sockets::encrypted_udp::encryption_keys {

namespace {
constexpr std::string_view kTarget = "sorvik_net::sockets::encrypted_udp::encryption_keys";
using nlohmann::json;

void no_slots() { throw std::logic_error("key pool has no slots"); }

std::expected<CipherKey, KeyListError> parse_key(const json& value, std::size_t index) {
  auto fail = [&](std::string what) {
    return std::unexpected(KeyListError{fmt::format("key {}: {}", index, what)});
  };
  if (!value.is_object()) {
    return fail(fmt::format("invalid type: {}, expected one of `Aes128`, `Aes256`, `ChaCha` as a one-member map",
                            value.type_name()));
  }
  if (value.size() != 1) return fail(fmt::format("expected a map with exactly one member, found {}", value.size()));
  const auto member = value.begin();
  const std::string& name = member.key();
  const json& bytes = member.value();
  std::optional<Cipher> cipher;
  if (name == "Aes128") cipher = Cipher::Aes128;
  if (name == "Aes256") cipher = Cipher::Aes256;
  if (name == "ChaCha") cipher = Cipher::ChaCha;
  if (!cipher) return fail(fmt::format("unknown variant `{}`, expected one of `Aes128`, `Aes256`, `ChaCha`", name));
  if (!bytes.is_array()) return fail(fmt::format("invalid type: {}, expected an array of bytes", bytes.type_name()));
  const std::size_t need = key_len(*cipher);
  if (bytes.size() != need) return fail(fmt::format("invalid length {}, expected an array of length {}", bytes.size(), need));
  std::vector<std::uint8_t> raw;
  raw.reserve(need);
  for (const auto& b : bytes) {
    // Integers only: 1.0 and "1" are refused, as is anything outside 0..255.
    if (b.is_number_unsigned() && b.get<std::uint64_t>() <= 255) {
      raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
      continue;
    }
    return fail(fmt::format("invalid value: {}, expected an integer 0 to 255", b.dump()));
  }
  return *CipherKey::from_bytes(*cipher, raw);
}
}  // namespace

std::string to_json(const SharedKeyPool& pool) {
  json list = json::array();
  for (const auto& key : pool.keys) {
    json bytes = json::array();
    for (auto b : key.bytes()) bytes.push_back(static_cast<unsigned>(b));
    list.push_back(json::object({{std::string(cipher_name(key.cipher())), std::move(bytes)}}));
  }
  return list.dump();
}

std::expected<SharedKeyPool, KeyListError> parse_key_list(std::string_view text) {
  // The reader keeps only the last of repeated member names; count them while parsing so that a
  // key object with a second member (even a repeated one) is refused.
  std::vector<std::size_t> members;
  bool repeated = false;
  json::parser_callback_t count = [&](int, json::parse_event_t event, json&) {
    if (event == json::parse_event_t::object_start) members.push_back(0);
    if (event == json::parse_event_t::key && !members.empty() && ++members.back() > 1) repeated = true;
    if (event == json::parse_event_t::object_end && !members.empty()) members.pop_back();
    return true;
  };
  json doc;
  try {
    doc = json::parse(text, count);
  } catch (const json::exception& e) {
    return std::unexpected(KeyListError{e.what()});
  }
  if (repeated) return std::unexpected(KeyListError{"expected a map with exactly one member, found more"});
  if (!doc.is_array()) {
    return std::unexpected(KeyListError{fmt::format("invalid type: {}, expected a sequence of keys", doc.type_name())});
  }
  SharedKeyPool out;
  out.keys.reserve(doc.size());
  for (std::size_t i = 0; i < doc.size(); ++i) {
    auto key = parse_key(doc[i], i);
    if (!key) return std::unexpected(std::move(key.error()));
    out.keys.push_back(*key);
  }
  return out;
}

EncryptionKeyPool EncryptionKeyPool::create(std::size_t size, Cipher cipher) {
  if (size < 2) throw std::logic_error("Pool size should be 2 or larger");
  auto inner = std::make_shared<InnerPool>();
  inner->keys.reserve(size);
  for (std::size_t i = 0; i < size; ++i) inner->keys.push_back(CipherKey::generate(cipher));
  return EncryptionKeyPool(std::move(inner), cipher);
}

EncryptionKeyPool EncryptionKeyPool::from_keys(std::vector<CipherKey> keys) {
  if (keys.empty()) throw std::logic_error("Can't create an EncryptedKeyPool with 0 key vector");
  auto inner = std::make_shared<InnerPool>();
  const Cipher cipher = keys.front().cipher();
  inner->keys = std::move(keys);
  return EncryptionKeyPool(std::move(inner), cipher);
}

CipherKey EncryptionKeyPool::current_key() const {
  std::lock_guard lock(inner_->mutex);
  if (inner_->keys.empty()) no_slots();
  return inner_->keys[inner_->current];
}

CipherKey EncryptionKeyPool::following_key() const {
  std::lock_guard lock(inner_->mutex);
  if (inner_->keys.empty()) no_slots();
  return inner_->keys[(inner_->current + 1) % inner_->keys.size()];
}

std::optional<CipherKey> EncryptionKeyPool::next_key(std::optional<CipherKey> replacement) const {
  std::lock_guard lock(inner_->mutex);
  auto& keys = inner_->keys;
  if (keys.empty()) no_slots();
  const std::size_t retired = inner_->current;
  inner_->current = (inner_->current + 1) % keys.size();
  std::optional<CipherKey> drawn;
  if (replacement) {
    keys[retired] = *replacement;
  } else {
    drawn = CipherKey::generate(cipher_);
    keys[retired] = *drawn;
  }
  sorvik_utils::log::trace(kTarget, "Replaced old key, returning replacement @ {}", retired);
  return drawn;
}

void EncryptionKeyPool::replace_with_shared(SharedKeyPool shared) const {
  std::lock_guard lock(inner_->mutex);
  inner_->keys = std::move(shared.keys);
  inner_->current = 0;
}

void EncryptionKeyPool::replace_keys(std::vector<CipherKey> keys) const {
  std::lock_guard lock(inner_->mutex);
  inner_->keys = std::move(keys);
}

SharedKeyPool EncryptionKeyPool::shareable_keys() const { return SharedKeyPool{all_keys()}; }

std::vector<CipherKey> EncryptionKeyPool::all_keys() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->keys;
}

std::size_t EncryptionKeyPool::current_index() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->current;
}

}  // namespace sorvik_net::sockets::encrypted_udp::encryption_keys
