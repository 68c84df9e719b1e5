// The strings-table reader and writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/libs/L10n/Foundation/strings_file.h"

namespace app::libs::l10n {
namespace {

// Passes the bytes on without copying, so the text must outlive the call. The size goes with them,
// which lets UTF-16 input contain zero bytes.
std::expected<StringsTable, std::string> read_text(std::string_view text) {
  return read_strings_data({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Comments and white space may stand between any two parts of an entry, and a table without
// entries is valid. In the surrogate case D83D and DE00 combine to 0x10000 + 0x3D * 0x400 + 0x200
// = 0x1F600, a single character.
TEST(StringsFile, ReadsEntriesCommentsAndEscapes) {
  struct Case {
    const char* name;
    std::string_view text;
    StringsTable expected;
  } cases[] = {
      {"empty", "", {}},
      {"comments only", "/* a */ // b\n  \n", {}},
      {"one entry", "\"a/b\" = \"Text\";", {{"a/b", "Text"}}},
      {"spacing and comments between parts", "\"k\"/*x*/=\n\"v\" // y\n ;", {{"k", "v"}}},
      {"escapes", R"("k" = "q\" b\\ n\n t\t";)", {{"k", "q\" b\\ n\n t\t"}}},
      {"unicode escape", R"("k" = "\U00e9\u20AC";)", {{"k", "é€"}}},
      {"surrogate pair", R"("k" = "\UD83D\UDE00";)", {{"k", "😀"}}},
      {"utf-8 bom", "\xEF\xBB\xBF\"k\" = \"v\";", {{"k", "v"}}},
      {"last of a repeated key wins", "\"k\" = \"1\";\n\"k\" = \"2\";", {{"k", "2"}}},
      {"percent and utf-8 kept", "\"k\" = \"“%@” 100%%\";", {{"k", "“%@” 100%%"}}},
  };
  for (const auto& c : cases) {
    const auto table = read_text(c.text);
    // Stops here on failure, because the next check dereferences the table. The error is read only
    // when there is one.
    ASSERT_TRUE(table) << c.name << ": " << table.error();
    EXPECT_EQ(*table, c.expected) << c.name;
  }
}

TEST(StringsFile, RefusesBrokenTablesNamingTheLine) {
  struct Case {
    std::string_view text;
    const char* error;
  } cases[] = {
      {"\"k\" \"v\";", "line 1: expected \"=\" after the key"},
      {"\"k\" = \"v\"", "line 1: expected \";\" after the value"},
      {"\n\n\"k\" = v;", "line 3: expected a quoted string"},
      {"\"k\" = \"v;\n", "line 2: unclosed quoted string"},
      {"\"k\" = \"\\x\";", "line 1: unknown escape \\x"},
      {"\"k\" = \"\\U12\";", "line 1: \\U needs four hex digits"},
      {"\"k\" = \"\\UD83D\";", "line 1: unpaired surrogate in \\U"},
      {"\"k\" = \"\\UDE00\";", "line 1: unpaired surrogate in \\U"},
      {"/* open", "line 1: unclosed comment"},
      {"\"k\" = \"\xFF\";", "the text is neither UTF-8 nor UTF-16 with a byte-order mark"},
      {"\"k\" =", "line 1: expected a quoted value"},
  };
  for (const auto& c : cases) {
    const auto table = read_text(c.text);
    ASSERT_FALSE(table) << c.text;
    EXPECT_EQ(table.error(), c.error) << c.text;
  }
}

TEST(StringsFile, ReadsUtf16WithEitherByteOrderMark) {
  for (const char* name : {"utf16le.strings", "utf16be.strings"}) {
    // Binary mode keeps the bytes as they are, with no line-end conversion to upset the two-byte
    // units.
    std::ifstream in(std::filesystem::path(L10N_FIXTURES) / name, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto table = read_text(bytes);
    ASSERT_TRUE(table) << name << ": " << table.error();
    EXPECT_EQ(*table, (StringsTable{{"k", "Grüße 😀"}})) << name;
  }
  // An odd byte count or a lone surrogate is not UTF-16.
  for (std::string_view bad : {std::string_view("\xFF\xFE\x22", 3), std::string_view("\xFF\xFE\x00\xD8", 4)}) {
    // The lengths are explicit because a zero byte would otherwise end the second literal early.
    // The first holds the mark and half a unit; the second holds the unit D800, which needs a
    // partner and has none.
    EXPECT_EQ(read_text(bad).error(), "the UTF-16 text is not well formed");
  }
}

TEST(StringsFile, WrittenTextReadsBackTheSameEntries) {
  // Covers what the writer must escape in keys and values, an empty value, and characters outside
  // ASCII.
  const StringsTable table{{"a/b", "plain"}, {"q\"uote", "back\\slash \"q\" line\nfeed\ttab"}, {"e", ""}, {"u", "“%@” 😀"}};
  const std::string text = write_strings_text(table);
  // Pins down the written form of one entry; the others are checked only by reading them back.
  EXPECT_EQ(text.substr(0, text.find('\n')), R"("a/b" = "plain";)");
  const auto again = read_text(text);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, table);
}

// Counts UTF-16 units, not UTF-8 bytes: "Grüße" is 7 bytes but 5 units, and "😀a" is 2 + 1 = 3.
TEST(StringsFile, Utf16LengthCountsSurrogatePairsTwice) {
  struct Case {
    std::string_view text;
    std::size_t units;
  } cases[] = {{"", 0}, {"Hello", 5}, {"Grüße", 5}, {"€", 1}, {"😀a", 3}};
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
}

}  // namespace
}  // namespace app::libs::l10n
