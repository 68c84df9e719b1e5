/*
 * Exercises the key-value store from opening to closing: file contents, entries by keypath, typed
 * reads, error texts, logging and use from several threads. The tests that need a file put bytes
 * into a TempDir, open the store on that path, and compare either its entries or the bytes left on
 * disk. The others use an in-memory store, which has no file behind it. Closing is part of what is
 * tested, because the destructor flushes and logs; where a result depends on it, the store lives
 * in an inner block and the check comes after that block.
 */
#include "sorvik_runtime/kv_db/kv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_utils/log.h"

namespace kv_db::kv {
namespace {

using kv_db::testing::read_bytes;
using kv_db::testing::TempDir;
using kv_db::testing::write_bytes;

// KV_DB_FIXTURES names the directory; without it the path is relative to the working directory, so
// the test must then be started beside "fixtures".
std::filesystem::path fixture(const std::string& name) {
  const char* dir = std::getenv("KV_DB_FIXTURES");
  return std::filesystem::path(dir ? dir : "fixtures") / name;
}

// Sorted here so that expectations do not depend on the order in which entries() yields its pairs.
std::vector<std::string> keys_of(const KvDb& db) {
  std::vector<std::string> keys;
  for (auto& p : db.entries()) keys.push_back(p.key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(KvDbOpen, MissingFileGivesEmptyDatabaseAndNoFile) {
  TempDir dir;
  auto path = dir / "sub" / "state.json";
  {
    auto db = KvDb::open(path);
    ASSERT_TRUE(db.has_value());
    EXPECT_TRUE(db->entries().empty());
    // Checked before the flush: opening alone must not create the file. The flush then has to
    // create the missing "sub" directory as well as the file.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(db->flush().has_value());
  }
  EXPECT_EQ(read_bytes(path), "{}");
}

TEST(KvDbOpen, ContentThatIsNotOneObjectFails) {
  struct Case {
    std::string content;
    std::string reader_error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n", "EOF while parsing a value at line 2 column 0"},
      {"[1,2]", "invalid type: sequence, expected a map at line 1 column 1"},
      {"\"s\"", "invalid type: string \"s\", expected a map at line 1 column 3"},
      {"null", "invalid type: null, expected a map at line 1 column 4"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "state.json";
    write_bytes(path, c.content);
    auto db = KvDb::open(path);
    ASSERT_FALSE(db.has_value()) << c.content;
    const auto* d = db.error().deserialization();
    ASSERT_NE(d, nullptr);
    // The error keeps the whole input, and text() appends it after the reader's message and
    // position.
    EXPECT_EQ(d->raw_data, c.content);
    EXPECT_EQ(db.error().text(), "error deserializing data: " + c.reader_error + "; data str repr: " + c.content);
    EXPECT_EQ(read_bytes(path), c.content) << "a failed open leaves the file alone";
  }
}

TEST(KvDbOpen, NestingOfTheFileCountsTheObject) {
  TempDir dir;
  auto path = dir / "state.json";
  // The file's object is a level of its own: 126 arrays inside it make 127 levels, which open,
  // while 127 arrays make 128 and fail.
  write_bytes(path, "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}");
  EXPECT_TRUE(KvDb::open(path).has_value());
  write_bytes(path, "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}");
  auto db = KvDb::open(path);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().deserialization()->error.message, "recursion limit exceeded");
}

TEST(KvDbOpen, UnreadablePathIsIoError) {
  TempDir dir;
  auto db = KvDb::open(dir.path());
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(db.error().is_io());
  EXPECT_EQ(db.error().text(), "IO error: Is a directory (os error 21)");
}

TEST(KvDbOpen, MembersAreReencodedCompactAndSorted) {
  TempDir dir;
  auto path = dir / "state.json";
  // Covers three rules at once: members of a nested object are sorted by name, whitespace between
  // tokens is dropped, and of the two "d" members the later one wins.
  write_bytes(path, R"({"b": {"y": 1, "x": 2}, "a": 0, "d": 1, "d": "last"})");
  auto db = KvDb::open(path);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(keys_of(*db), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(db->raw_value_for_key("b").value(), R"({"x":2,"y":1})");
  EXPECT_EQ(db->raw_value_for_key("d").value(), R"("last")");
}

TEST(StoreFile, CanonicalFixtureComesBackByteForByte) {
  TempDir dir;
  const std::string canonical = read_bytes(fixture("canonical.json"));
  // read_bytes gives an empty string for a file it cannot open, so this stops the test when the
  // fixture is not found.
  ASSERT_FALSE(canonical.empty());
  for (const char* input : {"canonical.json", "messy.json"}) {
    auto path = dir / "state.json";
    // Both rounds use the same path, and the second finds the file of the first; without
    // overwrite_existing copy_file would throw.
    std::filesystem::copy_file(fixture(input), path, std::filesystem::copy_options::overwrite_existing);
    {
      auto db = KvDb::open(path);
      ASSERT_TRUE(db.has_value()) << input << ": " << db.error().text();
      // The canonical form is a fixed point: it encodes to itself, and the messy input encodes to
      // the same bytes. The block checks the encoding in memory, the line after it what closing
      // wrote.
      EXPECT_EQ(db->as_encoded(json::Format::Compact).value(), canonical) << input;
    }  // closing flushes
    EXPECT_EQ(read_bytes(path), canonical) << input;
  }
}

TEST(KvDbEntries, SetReturnsPreviousBytes) {
  auto db = KvDb::in_memory();
  EXPECT_EQ(db.set_raw_value_for_key("k", "1"), std::nullopt);
  EXPECT_EQ(db.set_raw_value_for_key("k", "2"), std::optional<std::string>("1"));
  // Storing equal bytes again still reports the previous value, not nullopt.
  EXPECT_EQ(db.set_raw_value_for_key("k", "2"), std::optional<std::string>("2"));
  EXPECT_EQ(db.raw_value_for_key("k").value(), "2");
  EXPECT_TRUE(db.contains_key("k"));
}

TEST(KvDbEntries, MissingKeypathIsInvalidKeypath) {
  auto db = KvDb::in_memory();
  auto read = db.raw_value_for_key("nope");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().is_invalid_keypath());
  EXPECT_EQ(read.error().text(), "given keypath is invalid");
  EXPECT_EQ(read.error().debug(), "InvalidKeypath");
  // Raw read, raw removal and reference lookup report a missing key with the same error kind;
  // contains_key just answers false.
  EXPECT_TRUE(db.remove_key_raw("nope").error().is_invalid_keypath());
  EXPECT_TRUE(db.value_ref_for_key("nope").error().is_invalid_keypath());
  EXPECT_FALSE(db.contains_key("nope"));
}

TEST(KvDbEntries, RemovePrefixIsAPlainBytePrefix) {
  struct Case {
    std::string prefix;
    std::vector<std::string> kept;
  };
  // Dots have no special meaning. "video" also takes "videos.count", while "video." spares it
  // because its sixth byte is "s", and spares "video" because that key is shorter than the prefix.
  // "audio.video" contains the text but does not begin with it. The empty prefix matches every
  // key.
  const Case cases[] = {
      {"video", {"audio.video", "vide"}},
      {"video.", {"audio.video", "vide", "video", "videos.count"}},
      {"", {}},
      {"zzz", {"audio.video", "vide", "video", "video.fps", "videos.count"}},
  };
  for (const auto& c : cases) {
    auto db = KvDb::in_memory();
    for (const char* k : {"video", "video.fps", "videos.count", "vide", "audio.video"}) db.set_raw_value_for_key(k, "1");
    db.remove_prefix(c.prefix);
    EXPECT_EQ(keys_of(db), c.kept) << c.prefix;
  }
}

TEST(KvDbEntries, KeysAreBytes) {
  auto db = KvDb::in_memory();
  db.set_raw_value_for_key("Key", "1");
  db.set_raw_value_for_key("key", "2");
  // The accented letter is two bytes in UTF-8. Keys are compared without case folding or accent
  // stripping, so "Key" and "key" are separate and "cle" finds nothing.
  db.set_raw_value_for_key("cl\xC3\xA9", "3");
  EXPECT_EQ(db.entries().size(), 3u);
  EXPECT_EQ(db.raw_value_for_key("Key").value(), "1");
  EXPECT_EQ(db.raw_value_for_key("key").value(), "2");
  EXPECT_EQ(db.raw_value_for_key("cl\xC3\xA9").value(), "3");
  EXPECT_FALSE(db.contains_key("cle"));
}

TEST(KvDbClose, InMemoryLogsAndWritesNothing) {
  // The capture starts before the store exists, and the inner block closes the store before the
  // messages are counted.
  sorvik_utils::log::ScopedCapture capture;
  TempDir dir;
  { auto db = KvDb::in_memory(); db.set_raw_value_for_key("a", "1"); }
  EXPECT_EQ(capture.count("closing KvDb"), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(KvDbClose, FailedFinalFlushLogsTheLengthNotTheBytes) {
  sorvik_utils::log::ScopedCapture capture;
  TempDir dir;
  {
    auto db = KvDb::open(dir / "state.json");
    ASSERT_TRUE(db.has_value());
    // These 17 bytes are not JSON, but the raw setter takes them as they are; the failure shows
    // only when closing encodes the file. A destructor has no result to return, so the log is
    // where it can be seen.
    db->set_raw_value_for_key("secret", "not json: hunter2");
  }
  bool found = false;
  for (const auto& r : capture.records()) {
    // Applies to each captured record, not just the flush message, so no other log line may carry
    // the stored text either.
    EXPECT_EQ(r.message.find("hunter2"), std::string::npos) << r.message;
    if (r.message.starts_with("failed to flush KvDb to disk: error deserializing data: expected ident")) {
      found = true;
      EXPECT_NE(r.message.find("; data of 17 bytes"), std::string::npos) << r.message;
    }
  }
  EXPECT_TRUE(found);
}

TEST(TypedValues, ReadWriteRemove) {
  auto db = KvDb::in_memory();
  // A missing key is an error even for an optional type; only a stored null reads as nullopt.
  EXPECT_TRUE(db.value_for_key<std::optional<std::uint32_t>>("rate").error().is_invalid_keypath());
  db.set_raw_value_for_key("rate", "null");
  EXPECT_EQ(db.value_for_key<std::optional<std::uint32_t>>("rate").value(), std::nullopt);
  // Whitespace around the value is accepted, but a second token after it is not, as "1 x" shows.
  db.set_raw_value_for_key("f", " 1 \n");
  EXPECT_EQ(db.value_for_key<float>("f").value(), 1.0f);
  db.set_raw_value_for_key("f", "1 x");
  EXPECT_EQ(db.value_for_key<float>("f").error().deserialization()->error.message, "trailing characters");
  db.set_raw_value_for_key("e", "");
  EXPECT_TRUE(db.value_for_key<bool>("e").error().is_deserialization());
  db.set_raw_value_for_key("n", "null");
  auto nul = db.value_for_key<float>("n");
  ASSERT_TRUE(nul.error().is_deserialization());
  EXPECT_EQ(nul.error().deserialization()->raw_data, "null");
  db.set_raw_value_for_key("i", "2.5");
  EXPECT_TRUE(db.value_for_key<std::int32_t>("i").error().is_deserialization());
  // Range is checked against the requested type: 300 is above 255 and fails as uint8, yet the same
  // stored bytes read well as int32.
  db.set_raw_value_for_key("i", "300");
  EXPECT_TRUE(db.value_for_key<std::uint8_t>("i").error().is_deserialization());
  EXPECT_EQ(db.value_for_key<std::int32_t>("i").value(), 300);
  db.set_raw_value_for_key("j", R"({"b":1, "a":[2]})");
  auto j = db.value_for_key<json::Value>("j");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(KvDb::encode(*j).value(), R"({"a":[2],"b":1})");

  db.set_raw_value_for_key("bad", "\"text\"");
  // The entry is removed even though its value does not decode, so the second call reports a
  // missing key instead of the decoding error again.
  auto removed = db.remove_key<std::uint32_t>("bad");
  ASSERT_TRUE(removed.error().is_deserialization());
  EXPECT_FALSE(db.contains_key("bad"));
  EXPECT_TRUE(db.remove_key<std::uint32_t>("bad").error().is_invalid_keypath());
  db.set_raw_value_for_key("good", "7");
  EXPECT_EQ(db.remove_key<std::uint32_t>("good").value(), 7u);
}

TEST(Errors, DisplayTexts) {
  auto d = error::DeserializationError::make(json::ReadError{json::reader::Category::Syntax, "expected value", 1, 1, std::nullopt},
                                             "\xFFok");
  // The byte FF is not valid UTF-8, so text() shows it as the three-byte replacement character.
  // log_text() counts the raw input instead: FF, "o" and "k" make 3 bytes.
  EXPECT_EQ(error::Error(d).text(), "error deserializing data: expected value at line 1 column 1; data str repr: \xEF\xBF\xBDok");
  EXPECT_EQ(error::Error(d).log_text(), "error deserializing data: expected value at line 1 column 1; data of 3 bytes");
  EXPECT_EQ(error::Error(error::SerializationError{"boom"}).text(), "error serializing data: boom");
  EXPECT_EQ(error::Error(error::IoError::os_errno(ENOENT)).text(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(error::Error(error::InvalidKeypath{}).text(), "given keypath is invalid");
}

TEST(Errors, LogTextNeverQuotesAStoredString) {
  auto typed = KvDb::decode<std::uint32_t>("\"hunter2\"");
  ASSERT_FALSE(typed);
  const error::Error e(typed.error());
  EXPECT_NE(e.text().find("invalid type: string \"hunter2\", expected u32"), std::string::npos) << e.text();
  // The string holds 7 bytes and its JSON text 9 with the quotes, so column 9 is the closing
  // quote. The log form replaces the quoted string by its length.
  EXPECT_EQ(e.log_text(), "error deserializing data: invalid type: string of 7 bytes, expected u32 at line 1 column 9; data of 9 bytes");
}

TEST(KvDbConcurrency, WritersReadersAndEncodersTogether) {
  auto db = KvDb::in_memory();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&db, t] {
      for (int i = 0; i < 500; ++i) {
        // Each writer has its own key prefix and cycles through 50 names, so four writers can
        // never hold more than 200 keys.
        auto key = "k" + std::to_string(t) + "." + std::to_string(i % 50);
        db.set_raw_value_for_key(key, std::to_string(i));
        (void)db.value_for_key<std::int32_t>(key);
        // As a plain byte prefix, "k0.1" removes "k0.1" and "k0.10" to "k0.19", up to 11 keys,
        // while other threads write and encode.
        if (i % 100 == 0) db.remove_prefix("k" + std::to_string(t) + ".1");
      }
    });
  }
  threads.emplace_back([&db] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(db.as_encoded(json::Format::Compact).has_value());
  });
  // The threads hold the store by reference, so they must be joined before it is read for the last
  // time and destroyed.
  for (auto& th : threads) th.join();
  EXPECT_LE(db.len(), 200u);
}

}  // namespace
}  // namespace kv_db::kv
