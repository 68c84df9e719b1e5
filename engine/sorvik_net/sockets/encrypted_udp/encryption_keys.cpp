/*
 * Keeps a circular list of keys that two peers rotate through, and converts that list to and from
 * JSON for the handover. Copies of a pool share the slots and the current index, so a rotation
 * through one handle is seen by the others. Each access takes the mutex once and hands out copies
 * of keys, which stay valid after the slot is refilled. Parsing builds a separate list that
 * reaches a pool only when installed.
 */
#include "sorvik_net/sockets/encrypted_udp/encryption_keys.h"

#include <fmt/core.h>

#include <stdexcept>

#include "sorvik_utils/json/variant.h"
#include "sorvik_utils/log.h"

// A key is an enumeration with data: {"Aes128":[16 numbers]}, {"Aes256":[32]}, {"ChaCha":[32]}.
namespace sorvik_utils::json::codec {

using sorvik_net::sockets::encrypted_udp::Cipher;
using sorvik_net::sockets::encrypted_udp::CipherKey;

template <>
struct Codec<CipherKey> {
  // The order must match the Cipher values, because read() casts the index of the matched name
  // straight to Cipher.
  static constexpr std::string_view names[] = {"Aes128", "Aes256", "ChaCha"};
  static constexpr variant::Carries carries[] = {variant::Carries::OneValue, variant::Carries::OneValue,
                                                 variant::Carries::OneValue};

  static void write(Writer& w, const CipherKey& key) {
    w.begin_object();
    w.key(sorvik_net::sockets::encrypted_udp::cipher_name(key.cipher()));
    w.begin_array();
    for (auto b : key.bytes()) w.unsigned_integer(b);
    w.end_array();
    w.end_object();
  }

  // Refuses another name (the text lists the three), a bare name, a second member, and bytes that
  // are not exactly the variant's number of integers 0 to 255.
  static Result<CipherKey> read(Reader& r) {
    auto tag = variant::read_tag(r, names, carries);
    if (!tag) return std::unexpected(tag.error());
    const auto cipher = static_cast<Cipher>(tag->index);
    // The element type limits each number to one byte; the count is checked separately below.
    auto bytes = Codec<std::vector<std::uint8_t>>::read(r);
    if (!bytes) return std::unexpected(bytes.error());
    const std::size_t need = sorvik_net::sockets::encrypted_udp::key_len(cipher);
    if (bytes->size() != need) {
      return std::unexpected(r.data_error(fmt::format("invalid length {}, expected an array of length {}", bytes->size(), need)));
    }
    if (auto closed = variant::close_tagged(r); !closed) return std::unexpected(closed.error());
    // from_bytes fails only on a wrong length or an unknown kind, and both are ruled out by now,
    // so the result is dereferenced unchecked.
    return *CipherKey::from_bytes(cipher, *bytes);
  }
};

}  // namespace sorvik_utils::json::codec

namespace sorvik_net::sockets::encrypted_udp::encryption_keys {

namespace {
constexpr std::string_view kTarget = "sorvik_net::sockets::encrypted_udp::encryption_keys";

// Called with the mutex held; the exception unwinds through the lock guard, which releases it. It
// also keeps the modulo by the slot count from dividing by zero.
void no_slots() { throw std::logic_error("key pool has no slots"); }
}  // namespace

std::string to_json(const SharedKeyPool& pool) {
  std::string out;
  sorvik_utils::json::encode_into(out, pool.keys);  // integers and names only: nothing can fail
  return out;
}

std::expected<SharedKeyPool, KeyListError> parse_key_list(std::string_view text) {
  auto keys = sorvik_utils::json::decode_from<std::vector<CipherKey>>(text);
  if (!keys) return std::unexpected(KeyListError{keys.error().text()});
  return SharedKeyPool{std::move(*keys)};
}

EncryptionKeyPool EncryptionKeyPool::create(std::size_t size, Cipher cipher) {
  // With one slot the following key would be the current one, and a rotation would overwrite the
  // key it had just made current.
  if (size < 2) throw std::logic_error("Pool size should be 2 or larger");
  auto inner = std::make_shared<InnerPool>();
  inner->keys.reserve(size);
  for (std::size_t i = 0; i < size; ++i) inner->keys.push_back(CipherKey::generate(cipher));
  return EncryptionKeyPool(std::move(inner), cipher);
}

EncryptionKeyPool EncryptionKeyPool::from_keys(std::vector<CipherKey> keys) {
  if (keys.empty()) throw std::logic_error("Can't create an EncryptedKeyPool with 0 key vector");
  auto inner = std::make_shared<InnerPool>();
  // Read before the move below empties the list. The kind governs later fresh draws only, so the
  // other keys may be of different kinds.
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
  // Wraps at the end: with 10 slots and current 9, (9 + 1) % 10 gives slot 0.
  return inner_->keys[(inner_->current + 1) % inner_->keys.size()];
}

std::optional<CipherKey> EncryptionKeyPool::next_key(std::optional<CipherKey> replacement) const {
  std::lock_guard lock(inner_->mutex);
  auto& keys = inner_->keys;
  if (keys.empty()) no_slots();
  // Remembered before the index moves, since the refill goes into the slot being left. With 10
  // slots and current 3, current becomes 4 and slot 3 gets the new key, which comes into use after
  // nine more rotations.
  const std::size_t retired = inner_->current;
  inner_->current = (inner_->current + 1) % keys.size();
  std::optional<CipherKey> drawn;
  if (replacement) {
    keys[retired] = *replacement;
  } else {
    // Only a key drawn here is returned; a caller that supplied the replacement gets nothing back.
    drawn = CipherKey::generate(cipher_);
    keys[retired] = *drawn;
  }
  sorvik_utils::log::trace(kTarget, "Replaced old key, returning replacement @ {}", retired);
  return drawn;
}

void EncryptionKeyPool::replace_with_shared(SharedKeyPool shared) const {
  std::lock_guard lock(inner_->mutex);
  inner_->keys = std::move(shared.keys);
  // Reset under the same lock as the swap, so no reader pairs the new list with the old index.
  inner_->current = 0;
}

void EncryptionKeyPool::replace_keys(std::vector<CipherKey> keys) const {
  std::lock_guard lock(inner_->mutex);
  // The index is kept, so with current 3 the list needs at least 4 keys; current_key() indexes
  // without a bounds check.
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
