// Cipher kinds, keys, key pools and their rotation rule, and the JSON key list of the handshake.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "sorvik_net/sockets/encrypted_udp/encryption_keys.h"

namespace sorvik_net::sockets::encrypted_udp::encryption_keys {
namespace {

// The length comes from the cipher, so from_bytes() gets a valid size and its result can be
// dereferenced. Equal arguments give equal keys, which lets tests compare them.
CipherKey key_of(Cipher cipher, std::uint8_t fill) {
  std::vector<std::uint8_t> bytes(key_len(cipher), fill);
  return *CipherKey::from_bytes(cipher, bytes);
}

TEST(Cipher, TryFromAcceptsTheThreeNamesInAnyCaseAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<Cipher> want;
  } cases[] = {
      {"aes128", Cipher::Aes128}, {"AES128", Cipher::Aes128}, {"aEs256", Cipher::Aes256}, {"ChaCha", Cipher::ChaCha},
      {"CHACHA", Cipher::ChaCha}, {"aes-128", std::nullopt},  {" aes256", std::nullopt},  {"aes256 ", std::nullopt},
      {"cha cha", std::nullopt},  {"chacha20", std::nullopt}, {"xaes128", std::nullopt},  {"", std::nullopt},
  };
  // Letter case is ignored but nothing else is: spaces are not trimmed, and near names such as
  // "chacha20" or "aes-128" are refused.
  for (const auto& c : cases) {
    auto got = cipher_try_from(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

TEST(CipherKey, FreshKeysHaveTheirKindsLengthAndDiffer) {
  for (Cipher c : {Cipher::Aes128, Cipher::Aes256, Cipher::ChaCha}) {
    auto a = generate_key(c);
    auto b = CipherKey::generate(c);
    EXPECT_EQ(a.cipher(), c);
    EXPECT_EQ(a.bytes().size(), c == Cipher::Aes128 ? 16u : 32u);
    // Even the shortest keys have 128 random bits, so two equal draws would point to a broken
    // generator and not to chance.
    EXPECT_NE(a, b);
    // The opening bracket must stand right after the name, so a six-letter name puts it at index
    // 6.
    EXPECT_EQ(a.debug().find("("), cipher_name(c).size()) << "debug text names the kind, never the bytes";
  }
}

TEST(EncryptionKeyPool, RefusesFewerThanTwoSlotsAndEmptyLists) {
  // Rotation moves on to a key that is already in the pool and refills the slot it left. With a
  // single slot those would be one and the same.
  EXPECT_THROW((void)EncryptionKeyPool::create(1, Cipher::Aes256), std::logic_error);
  EXPECT_THROW((void)EncryptionKeyPool::from_keys({}), std::logic_error);
  EXPECT_THROW((void)EncryptionKeyPool::from_shared(SharedKeyPool{}), std::logic_error);
}

TEST(EncryptionKeyPool, TwoSlotPoolAlternatesAndRefillsTheOtherSlot) {
  auto pool = EncryptionKeyPool::create(2, Cipher::ChaCha);
  auto before = pool.all_keys();
  EXPECT_EQ(pool.current_index(), 0u);
  EXPECT_EQ(pool.current_key(), before[0]);
  for (int round = 0; round < 4; ++round) {
    const std::size_t retired = pool.current_index();
    // Has to be read before next_key(), which makes this key the current one and returns the
    // replacement for the retired slot.
    auto was_next = pool.following_key();
    auto drawn = pool.next_key();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->cipher(), Cipher::ChaCha);
    // With slots 0 and 1, the other slot is one minus the retired one.
    EXPECT_EQ(pool.current_index(), 1 - retired);
    EXPECT_EQ(pool.current_key(), was_next) << "the key made current was already in the pool";
    auto after = pool.all_keys();
    EXPECT_EQ(after[retired], *drawn);
    EXPECT_NE(after[retired], before[retired]);
    before = after;
  }
}

TEST(EncryptionKeyPool, TenSlotPoolWrapsFromNineToZeroRefillingNine) {
  auto pool = EncryptionKeyPool::create(10, Cipher::Aes256);
  // Nine rotations lead from slot 0 to slot 9. The tenth wraps to 0 and refills slot 9, the one it
  // just left.
  for (int i = 0; i < 9; ++i) (void)pool.next_key();
  EXPECT_EQ(pool.current_index(), 9u);
  auto drawn = pool.next_key();
  EXPECT_EQ(pool.current_index(), 0u);
  EXPECT_EQ(pool.all_keys()[9], *drawn);
}

TEST(EncryptionKeyPool, GivenReplacementIsStoredAndNothingReturned) {
  auto pool = EncryptionKeyPool::create(3, Cipher::Aes256);
  const auto replacement = key_of(Cipher::Aes128, 7);
  // The result is empty because the caller already has the key it passed in; only a key drawn by
  // the pool is returned.
  EXPECT_FALSE(pool.next_key(replacement));
  EXPECT_EQ(pool.all_keys()[0], replacement) << "a replacement keeps its own kind";
  // The pool's kind does not follow its keys: it stays Aes256 although slot 0 now holds an Aes128
  // key.
  EXPECT_EQ(pool.cipher(), Cipher::Aes256);
}

TEST(EncryptionKeyPool, SharedListInstallsOnThePeerWithTheSameCurrentKey) {
  auto ours = EncryptionKeyPool::create(10, Cipher::Aes256);
  auto peer = EncryptionKeyPool::create(10, Cipher::Aes256);
  (void)peer.next_key();
  auto shared = ours.shareable_keys();
  EXPECT_EQ(shared.keys, ours.all_keys());
  ASSERT_EQ(shared.keys.size(), 10u);
  // The peer had moved on to slot 1, so this must also set the index back to 0. Otherwise the two
  // sides would start from different keys.
  peer.replace_with_shared(shared);
  EXPECT_EQ(peer.current_index(), 0u);
  EXPECT_EQ(peer.current_key(), ours.current_key());

  auto copy = peer;  // a handle on the same pool
  (void)copy.next_key();
  EXPECT_EQ(peer.current_index(), 1u);
  // Unlike replace_with_shared(), this swaps the keys and leaves the index where it is, at slot 1.
  peer.replace_keys(ours.all_keys());
  EXPECT_EQ(peer.current_index(), 1u);
}

TEST(EncryptionKeyPool, FromListTakesTheFirstKeysKind) {
  auto pool = EncryptionKeyPool::from_keys({key_of(Cipher::ChaCha, 1), key_of(Cipher::Aes128, 2)});
  EXPECT_EQ(pool.cipher(), Cipher::ChaCha);
  EXPECT_EQ(pool.current_key(), key_of(Cipher::ChaCha, 1));
  // Keys drawn later take the pool's kind, which is that of the first key, even though the second
  // one is Aes128.
  EXPECT_EQ(pool.next_key()->cipher(), Cipher::ChaCha);
}

TEST(EncryptionKeyPool, ConcurrentRotationsRetireDistinctSlots) {
  auto pool = EncryptionKeyPool::create(8, Cipher::Aes128);
  const auto original = pool.all_keys();
  std::vector<std::thread> threads;
  // Each thread copies the handle, and all copies work on one pool. A rotation must read the
  // index, refill the slot and advance as one step: four of them then refresh slots 0 to 3 and end
  // at index 4. If two overlapped, a slot could be refilled twice or the index fall short.
  for (int t = 0; t < 4; ++t) threads.emplace_back([pool] { (void)pool.next_key(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(pool.current_index(), 4u);
  auto after = pool.all_keys();
  for (std::size_t i = 0; i < 8; ++i) {
    if (i < 4) {
      EXPECT_NE(after[i], original[i]) << i;
    } else {
      EXPECT_EQ(after[i], original[i]) << i;
    }
  }
}

TEST(KeyListJson, WritesCompactJsonAndReadsItBack) {
  // Fill bytes 0 and 255 are the two ends of the range a key byte can have in the JSON text.
  SharedKeyPool list{{key_of(Cipher::Aes128, 0), key_of(Cipher::ChaCha, 255)}};
  std::string want = "[{\"Aes128\":[0";
  // Starts at 1 because the opening text already holds the first number.
  for (int i = 1; i < 16; ++i) want += ",0";
  want += "]},{\"ChaCha\":[255";
  for (int i = 1; i < 32; ++i) want += ",255";
  want += "]}]";
  EXPECT_EQ(to_json(list), want);
  auto back = parse_key_list(want);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, list);

  auto pool = EncryptionKeyPool::create(10, Cipher::Aes256);
  auto text = to_json(pool.shareable_keys());
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto parsed = parse_key_list(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->keys, pool.all_keys());
}

// numbers(3) gives [1,1,1]. The value is inserted as it is, so a test can repeat a token that is
// no valid byte, such as 256 or 1.0.
std::string numbers(int count, const char* value = "1") {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::string(value);
  return "[" + s + "]";
}

TEST(KeyListJson, ReadsAnyWhitespaceAndAnEmptyArray) {
  auto spaced = parse_key_list(" [ \n { \"Aes128\" :\t" + numbers(16) + " } ] ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->keys.size(), 1u);
  // An empty list is well-formed text and parses. Refusing it is left to those who use the list;
  // EncryptionKeyPool::from_shared(), for one, throws.
  auto empty = parse_key_list("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->keys.empty());
}

TEST(KeyListJson, RefusesEveryMalformedKeyList) {
  // 16 numbers are the right length for Aes128, and 32 for Aes256 and ChaCha. Most cases build on
  // these correct lists, so that the one thing named in the label is what gets refused.
  const std::string aes16 = numbers(16);
  const std::string aes32 = numbers(32);
  const std::pair<std::string, std::string> cases[] = {
      {"wrong length for Aes128", "[{\"Aes128\":" + aes32 + "}]"},
      {"short Aes256", "[{\"Aes256\":" + aes16 + "}]"},
      {"long ChaCha", "[{\"ChaCha\":" + numbers(33) + "}]"},
      {"small letters", "[{\"aes128\":" + aes16 + "}]"},
      {"unknown name", "[{\"Aes512\":" + aes32 + "}]"},
      {"number above 255", "[{\"Aes128\":" + numbers(16, "256") + "}]"},
      {"negative", "[{\"Aes128\":" + numbers(16, "-1") + "}]"},
      {"not an integer", "[{\"Aes128\":" + numbers(16, "1.0") + "}]"},
      {"exponent", "[{\"Aes128\":" + numbers(16, "1e1") + "}]"},
      {"string element", "[{\"Aes128\":" + numbers(16, "\"1\"") + "}]"},
      {"bare string key", "[\"Aes128\"]"},
      {"second member", "[{\"Aes128\":" + aes16 + ",\"Aes256\":" + aes32 + "}]"},
      {"repeated member", "[{\"Aes128\":" + aes16 + ",\"Aes128\":" + aes16 + "}]"},
      {"empty object", "[{}]"},
      {"bytes not an array", "[{\"Aes128\":\"AAAA\"}]"},
      {"one bad key among good", "[{\"Aes128\":" + aes16 + "},{\"Aes128\":" + aes32 + "}]"},
      {"not a list", "{\"Aes128\":" + aes16 + "}"},
      {"not JSON", "[{\"Aes128\":[1,2"},
      {"empty text", ""},
  };
  for (const auto& [what, text] : cases) {
    auto got = parse_key_list(text);
    EXPECT_FALSE(got) << what;
    // Reading error() is valid only on a failed result, so a text that was wrongly accepted stops
    // at the check above.
    if (!got) {
      EXPECT_FALSE(got.error().message.empty()) << what;
    }
  }
  // Names in the key list must match exactly, unlike in cipher_try_from(), which accepts "aes256".
  auto unknown = parse_key_list("[{\"aes256\":" + aes32 + "}]");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("`Aes128`, `Aes256`, `ChaCha`"), std::string::npos) << unknown.error().message;
}

}  // namespace
}  // namespace sorvik_net::sockets::encrypted_udp::encryption_keys
