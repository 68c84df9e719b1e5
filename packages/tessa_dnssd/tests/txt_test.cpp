// The TXT encoder's bytes and its refusals, and the reader that turns a resolve answer's record
// back into a map.
#include <gtest/gtest.h>

#include <string>

#include "sorvik_utils/log.h"
#include "tessa_dnssd/os/apple/browse.h"
#include "tessa_dnssd/os/apple/txt.h"

namespace tessa_dnssd {
namespace {

using os::apple::txt::TXTRecord;

// The length is passed explicitly because a record may contain NUL bytes, at which a C string
// would end.
std::string bytes_of(const TXTRecord& record) {
  return std::string(static_cast<const char*>(record.raw_bytes_ptr()), record.raw_bytes_len());
}

// The reader takes a 16-bit length, so inputs must stay below 65536 bytes.
std::optional<register_::TxtMap> read(const std::string& bytes) {
  return os::apple::browse::read_txt_record(static_cast<std::uint16_t>(bytes.size()),
                                            reinterpret_cast<const unsigned char*>(bytes.data()));
}

TEST(TxtRecordTest, EncodesEachEntryAsLengthAndKeyEqualsValue) {
  EXPECT_EQ(TXTRecord().raw_bytes_len(), 0);
  // An empty value keeps its equals sign, which makes "empty=" six bytes. Splitting the literals
  // stops the escapes from taking in the "a" and "e" as hex digits.
  EXPECT_EQ(bytes_of(TXTRecord({{"a", "1"}, {"empty", ""}})), std::string("\x03" "a=1" "\x06" "empty="));
}

TEST(TxtRecordTest, EntryOfExactly255BytesIsKept) {
  const std::string value(253, 'v');  // "k=" + 253
  // The entry is 2 + 253 = 255 bytes, the most one length byte can express; with that byte the
  // record has 256.
  const auto bytes = bytes_of(TXTRecord({{"k", value}}));
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 255);
  EXPECT_EQ(read(bytes), (register_::TxtMap{{"k", value}}));
}

TEST(TxtRecordTest, EntriesThatCannotBeEncodedAreLoggedAndLeftOut) {
  struct Case {
    const char* label;
    std::string key;
    std::string value;
    std::string error;
  };
  // The limit counts key, equals sign and value together: "k=" plus 254 makes 256, one too many. A
  // NUL in the key fails earlier, as a string error and not as a service error.
  const Case cases[] = {
      {"value of 300 bytes, not cut short", "long", std::string(300, 'x'), "ServiceError(-65540)"},
      {"entry of 256 bytes", "k", std::string(254, 'x'), "ServiceError(-65540)"},
      {"key of 256 bytes", std::string(256, 'k'), "", "ServiceError(-65540)"},
      {"empty key", "", "v", "ServiceError(-65540)"},
      {"equals sign in key", "a=b", "v", "ServiceError(-65540)"},
      {"NUL in key", std::string("a\0b", 3), "v", "InvalidString"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    sorvik_utils::log::ScopedCapture logs;
    // The valid entry beside each refused one shows that a refusal costs just that entry and not
    // the record.
    TXTRecord record({{c.key, c.value}, {"ok", "1"}});
    EXPECT_EQ(bytes_of(record), std::string("\x04ok=1"));
    EXPECT_EQ(logs.count("Error inserting " + c.key + "=" + c.value + " into TXTRecord: " + c.error), 1u);
    ASSERT_FALSE(logs.records().empty());
    EXPECT_EQ(logs.records().front().target, "tessa_dnssd::os::apple::txt");
  }
}

TEST(TxtReadTest, ReadsEntriesAsTheResolverKeepsThem) {
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<register_::TxtMap> expected;
  };
  // In the map a key without an equals sign gets its own name as value, so "b" reads as b=b, while
  // "c=" is discarded. If nothing is left the result is no map, not an empty one. In the last case
  // a length of 9 with one byte remaining ends the reading.
  const Case cases[] = {
      {"key, key without '=' and empty value", std::string("\x03" "a=1" "\x01" "b" "\x02" "c="),
       register_::TxtMap{{"a", "1"}, {"b", "b"}}},
      {"no bytes", "", std::nullopt},
      {"only discarded entries", std::string("\x02" "c=" "\x00", 4), std::nullopt},
      {"value that is not UTF-8", std::string("\x03" "a=\xff" "\x03" "b=2"), register_::TxtMap{{"b", "2"}}},
      {"later entry with the same key wins", std::string("\x03" "a=1" "\x03" "a=2"), register_::TxtMap{{"a", "2"}}},
      {"malformed record keeps what came before", std::string("\x03" "a=1" "\x09" "b"), register_::TxtMap{{"a", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read(c.bytes), c.expected);
  }
}

TEST(TxtReadTest, LogsWhatItDiscards) {
  sorvik_utils::log::ScopedCapture logs;
  // Three entries make up the 8 bytes: "c=" with its length (3), a lone zero length (1) and "a="
  // plus 0xFF with its length (4). The explicit size keeps the zero byte from ending the string.
  read(std::string("\x02" "c=" "\x00" "\x03" "a=\xff", 8));
  EXPECT_EQ(logs.count("Discarding TXT key with empty key & value"), 1u);
  EXPECT_EQ(logs.count("Discarding TXT key with empty key & null value"), 1u);
  EXPECT_EQ(logs.count("Error processing TXT value as UTF-8: invalid utf-8 sequence in 1 bytes"), 1u);
}

TEST(TxtRoundTripTest, EncodedEntriesReadBackUnchanged) {
  // The non-ASCII letter takes two bytes in UTF-8, so lengths must count bytes and the reader's
  // UTF-8 check must let it through.
  const register_::TxtMap entries{{"TessaProtocolVersion", "1021"}, {"TessaLegacyCompat", "1"}, {"name", "Zoë"}};
  EXPECT_EQ(read(bytes_of(TXTRecord(entries))), entries);
}

}  // namespace
}  // namespace tessa_dnssd

namespace tessa_dnssd {
namespace {

// Unlike the map reader, this one keeps order, binary values and the difference between no value
// and an empty one.
std::vector<RawTxtEntry> read_raw(const std::string& bytes) {
  return os::apple::browse::read_raw_txt_entries(static_cast<std::uint16_t>(bytes.size()),
                                                 reinterpret_cast<const unsigned char*>(bytes.data()));
}

TEST(RawTxtEntriesTest, WrittenAndReadBackInOrderWithValuelessAndBinaryEntries) {
  const std::vector<RawTxtEntry> raw{{"flag", std::nullopt}, {"bin", std::string("\x00\xff", 2)}, {"e", ""}};
  const auto bytes = bytes_of(os::apple::txt::TXTRecord::with_raw({{"a", "1"}}, raw));
  // Text entries come first, then the raw ones. The sizes with length bytes are 4 + 5 + 7 + 3 =
  // 19, given explicitly because of the NUL in the binary value.
  EXPECT_EQ(bytes, std::string("\x03" "a=1" "\x04" "flag" "\x06" "bin=\x00\xff" "\x02" "e=", 19));
  const std::vector<RawTxtEntry> expected{{"a", "1"}, {"flag", std::nullopt}, {"bin", std::string("\x00\xff", 2)},
                                          {"e", ""}};
  EXPECT_EQ(read_raw(bytes), expected);
}

TEST(RawTxtEntriesTest, ReaderStopsAtTruncatedEntryAndSkipsKeylessOnes) {
  // A length past the end stops the reader but keeps earlier entries: 9 is announced and 3 bytes
  // follow. Entries with an empty key or a NUL in the key are skipped, and reading goes on with
  // "k" after them.
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<RawTxtEntry> expected;
  } cases[] = {
      {"length past the end", std::string("\x03" "a=1" "\x09" "b=2", 8), {{"a", "1"}}},
      {"keyless entry", std::string("\x02" "=x" "\x01" "k", 5), {{"k", std::nullopt}}},
      {"empty entry", std::string("\x00" "\x01" "k", 3), {{"k", std::nullopt}}},
      {"NUL in the key", std::string("\x04" "a\0=1" "\x01" "k", 7), {{"k", std::nullopt}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_raw(c.bytes), c.expected) << c.label;
}

}  // namespace
}  // namespace tessa_dnssd
