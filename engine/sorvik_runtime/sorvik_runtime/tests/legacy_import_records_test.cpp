// The property-list reader of the legacy files (three encodings, the old text form, integer signs)
// and the typed legacy records read from it: RuntimeRoot/RuntimeBase, OldAppShortcut and
// OldAppProfile, with the sidebar conversion of legacy profiles.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "plist_builders.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/plist_reader.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/records.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/text_plist.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/legacy.h"

namespace sorvik_runtime::store {
namespace {

namespace reader = legacy_importer::plist_reader;
namespace legacy = workspace::app_profiles::model::legacy;
using legacy_importer::records::RuntimeRoot;
using reader::OwnedPlist;
using workspace::app_profiles::model::v3::AppProfile;
using workspace::app_profiles::model::v3::AppShortcut;

using namespace testing::plist;

// Neither helper releases its argument. That matters because they are also called on nodes
// borrowed from inside a larger tree, which an OwnedPlist still holds.
std::string to_xml(plist_t p) { return encode(p, Encoding::Xml); }
std::string to_bin(plist_t p) { return encode(p, Encoding::Binary); }

TEST(LegacyImportReader, TheThreeEncodingsGiveTheSameRecord) {
  // Two entries are there to be ignored: `Workspace`, which differs from `workspace` only in case,
  // and the root key `extra` beside `G`.
  OwnedPlist root(dict({{"G", dict({{"workspace", dict({{"sidebarHidden", str("NO")}})},
                                    {"orivane", dict({{"clientSize", str("{1, 2}")}})},
                                    {"Workspace", str("other case")}})},
                        {"extra", arr({str("ignored")})}}));
  // The same content as the tree above, written by hand. The size needs its quotes, because bare
  // braces and commas would be read as structure.
  const std::string text = "// the old text form\n{ G = { workspace = { sidebarHidden = NO; };\n"
                           "  orivane = { clientSize = \"{1, 2}\"; }; Workspace = \"other case\"; };\n"
                           "  /* other root keys are ignored */ extra = ( ignored ); }";
  // Sections are compared as XML text, since each read builds a tree of its own and node pointers
  // from different trees can never be equal.
  const std::string expected_workspace = to_xml(plist_dict_get_item(plist_dict_get_item(root.get(), "G"), "workspace"));
  // The bytes are handed over with no hint of their encoding, so from_bytes has to recognise it
  // from the content.
  for (const std::string& bytes : {to_bin(root.get()), to_xml(root.get()), text}) {
    auto read = RuntimeRoot::from_bytes(bytes);
    ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << bytes;
    const auto& g = read->g;
    ASSERT_NE(g.workspace, nullptr);
    ASSERT_NE(g.orivane, nullptr);
    // A section the file does not hold is a null pointer, not an empty dictionary, so code that
    // uses the record has to test for it.
    for (plist_t absent : {g.connectivity, g.drawing, g.gesture, g.keyboard, g.video}) EXPECT_EQ(absent, nullptr);
    EXPECT_EQ(to_xml(g.workspace), expected_workspace);
  }
}

// Each row pins both the kind and the full text. The kind decides the opening words: Malformed
// gives "malformed property list: " followed by the detail, while MissingField wraps the bare
// field name.
TEST(LegacyImportReader, RootsThatFail) {
  struct Case {
    std::string name;
    std::string bytes;
    reader::ReaderError::Kind kind;
    std::string text;
  };
  // A lower-case `g` and a `workspace` at the root do not stand in for `G`: the match is exact and
  // nothing is looked up one level higher.
  OwnedPlist no_g(dict({{"g", dict({})}, {"workspace", dict({})}}));
  OwnedPlist g_string(dict({{"G", str("x")}}));
  // The array holds a dictionary that would be a valid root by itself. It is still refused,
  // because the reader does not look inside an array for a root.
  OwnedPlist array_root(arr({dict({{"G", dict({})}})}));
  // Byte positions count from zero: in "{ G = { ; }" the stray semicolon is byte 8. The row with
  // zero bytes passes its length explicitly, since a std::string built from a plain literal would
  // end at the first zero byte.
  const std::vector<Case> cases{
      {"no G", to_xml(no_g.get()), reader::ReaderError::Kind::MissingField, "missing field `G`"},
      {"no G, binary", to_bin(no_g.get()), reader::ReaderError::Kind::MissingField, "missing field `G`"},
      {"G not a dictionary", to_bin(g_string.get()), reader::ReaderError::Kind::InvalidType,
       "invalid type: string, expected struct RuntimeBase"},
      {"array root", to_xml(array_root.get()), reader::ReaderError::Kind::UnexpectedValue,
       "unexpected value: array, expected struct RuntimeRoot"},
      {"empty", "", reader::ReaderError::Kind::Malformed, "malformed property list: empty input"},
      {"broken binary", "bplist00\x01\x02", reader::ReaderError::Kind::Malformed,
       "malformed property list: not a valid binary property list"},
      // A key running on into zero bytes: libplist aborts when it is read out of its tree.
      {"key holding zero bytes", std::string("\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x59\x66\x70\x73\x5f\x18\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x23\x40\x3e\x00\x00\x00\x00\x00"
                                             "\x00\x08\x08\x0d\x03\x00\x00\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x2a", 79),
       reader::ReaderError::Kind::Malformed, "malformed property list: a text holds a zero byte"},
      {"broken XML", "<?xml version=\"1.0\"?><plist><dict><key>G</key>", reader::ReaderError::Kind::Malformed,
       "malformed property list: not a valid XML property list"},
      {"broken text", "{ G = { ; }", reader::ReaderError::Kind::Malformed,
       "malformed property list: unexpected character at byte 8"},
  };
  for (const auto& c : cases) {
    auto read = RuntimeRoot::from_bytes(c.bytes);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().kind, c.kind) << c.name;
    EXPECT_EQ(read.error().text(), c.text) << c.name;
  }
  // debug() shows the kind and the bare field, unlike the sentence from text(). The extra
  // parentheses keep the macro from splitting the braced initializer at its comma.
  EXPECT_EQ((reader::ReaderError{reader::ReaderError::Kind::MissingField, "G"}.debug()), "MissingField(\"G\")");

  // A file that cannot be opened is reported as Io with the system's error text and number, which
  // keeps it apart from a file that opens but does not parse.
  auto missing = RuntimeRoot::read_file("/nonexistent/QXRuntimeStorage.plist");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, reader::ReaderError::Kind::Io);
  EXPECT_EQ(missing.error().text(), "I/O error: No such file or directory (os error 2)");
}

// Covers the grammar of the text form and its failures. Escapes are worked through in two rows:
// `\U00e9` becomes the UTF-8 bytes C3 A9 and the octal `\101` is 65, the letter A; the surrogate
// pair D83D DE00 joins into U+1F600, which takes four bytes. Half a pair is an error.
TEST(LegacyImportReader, OldTextForm) {
  struct Case {
    std::string text;
    // A builder and not a finished tree, so each tree is made when its row runs and is then owned
    // and freed by the OwnedPlist in the loop.
    std::function<plist_t()> expected;  // null: a failure whose message holds `error`
    std::string error;
  };
  // Spaces inside data are skipped, so `<0fA1 20>` is three bytes, while `<abc>` has three digits
  // and fails. A trailing comma in an array is accepted, but two elements with no comma between
  // them are not. In "{ a b; }" the `b` is byte 4, where '=' was due. The literal for the accented
  // letter is split before the A, because A is a hex digit and would otherwise be taken into the
  // preceding `\xA9` escape.
  const std::vector<Case> cases{
      {"{ a = b; \"c d\" = \"e\\nf\"; }", [] { return dict({{"a", str("b")}, {"c d", str("e\nf")}}); }, ""},
      {"{ a = b }", [] { return dict({{"a", str("b")}}); }, ""},  // the last ';' may be left out
      {"( a, 'b c', )", [] { return arr({str("a"), str("b c")}); }, ""},
      {"<0fA1 20>", [] { return plist_new_data("\x0f\xa1\x20", 3); }, ""},
      {"\xEF\xBB\xBF /* c */ x.y-z/1:2_$+ // end", [] { return str("x.y-z/1:2_$+"); }, ""},
      {"\"\\U00e9\\101\\\"\\\\\"", [] { return str("\xC3\xA9" "A\"\\"); }, ""},
      {"\"\\UD83D\\UDE00\"", [] { return str("\xF0\x9F\x98\x80"); }, ""},
      {"{ a = ( { b = <> ; } ) ; }", [] { return dict({{"a", arr({dict({{"b", plist_new_data("", 0)}})})}}); }, ""},
      {"{ a b; }", nullptr, "expected '=' at byte 4"},
      {"\"abc", nullptr, "unterminated string"},
      {"( a b )", nullptr, "expected ',' or ')'"},
      {"<abc>", nullptr, "odd number of hex digits"},
      {"<ag>", nullptr, "invalid character in data"},
      {"a b", nullptr, "unexpected text after the value"},
      {"/* open", nullptr, "unterminated comment"},
      {"\"\\UD83D\"", nullptr, "unpaired surrogate"},
      {std::string(600, '('), nullptr, "nesting too deep"},
      {"", nullptr, "expected a value"},
  };
  for (const auto& c : cases) {
    auto parsed = legacy_importer::text_plist::parse(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      OwnedPlist expected(c.expected());
      // Comparing the XML text checks structure, kinds and values in one step, including the empty
      // data value.
      EXPECT_EQ(to_xml(parsed->get()), to_xml(expected.get())) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      // Only a part of the message has to match, so a row can leave out the position when it is
      // not the point.
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.text << ": " << parsed.error();
    }
  }
}

// -1 and 18446744073709551615 have the same 64 bits, so a reader that lost the sign would confuse
// them. Each value is read once from XML and once from binary.
TEST(LegacyImportReader, IntegersKeepTheirSign) {
  struct Case {
    std::string xml;
    // Empty means the value does not fit that type: 5 fits both, -1 only the signed one, and the
    // largest 64-bit value only the unsigned one.
    std::optional<std::int64_t> as_signed;
    std::optional<std::uint64_t> as_unsigned;
    std::string text;
  };
  const std::vector<Case> cases{
      {"<integer>5</integer>", 5, 5u, "5"},
      {"<integer>-1</integer>", -1, std::nullopt, "-1"},
      {"<integer>-9223372036854775808</integer>", std::numeric_limits<std::int64_t>::min(), std::nullopt,
       "-9223372036854775808"},
      {"<integer>9223372036854775807</integer>", std::numeric_limits<std::int64_t>::max(),
       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {"<integer>18446744073709551615</integer>", std::nullopt, std::numeric_limits<std::uint64_t>::max(),
       "18446744073709551615"},
  };
  for (const auto& c : cases) {
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>" + c.xml + "</array></plist>";
    auto from_xml = reader::read_bytes(xml);
    ASSERT_TRUE(from_xml.has_value()) << c.xml;
    // The binary bytes are written from the tree just read, so this pass also fails if the sign is
    // lost while reading the XML or writing the binary form.
    auto from_bin = reader::read_bytes(to_bin(from_xml->get()));
    ASSERT_TRUE(from_bin.has_value()) << c.xml;
    for (plist_t tree : {from_xml->get(), from_bin->get()}) {
      // The item is borrowed from the array and must not be freed here; it goes away with the tree
      // that owns it.
      plist_t value = plist_array_get_item(tree, 0);
      EXPECT_EQ(reader::signed_integer(value), c.as_signed) << c.xml;
      EXPECT_EQ(reader::unsigned_integer(value), c.as_unsigned) << c.xml;
      EXPECT_EQ(reader::integer_text(value), c.text) << c.xml;
      // Integers are not widened to reals, not even small ones such as 5 that a double holds
      // exactly.
      EXPECT_EQ(reader::real(value), std::nullopt);
    }
  }
  // The opposite direction: 2.0 has a whole value, yet its kind alone decides that it is read as a
  // real.
  OwnedPlist two(plist_new_real(2.0));
  EXPECT_EQ(reader::signed_integer(two.get()), std::nullopt);  // a real is never an integer
  EXPECT_EQ(reader::real(two.get()), 2.0);
}

TEST(LegacyImportRecords, OldAppShortcut) {
  struct Case {
    std::string name;
    std::function<plist_t()> value;
    std::string error;  // empty: accepted
  };
  // For `keys` only presence counts at this stage, so even a dictionary or a date is accepted,
  // while `label` must be text. With both absent, `label` is the one reported. A value that is no
  // dictionary gets a different error, "Unexpected plist value", without the "Plist Error: "
  // prefix.
  const std::vector<Case> cases{
      {"keys as text", [] { return dict({{"label", str("L")}, {"keys", str("⌘z")}}); }, ""},
      {"keys as array", [] { return dict({{"label", str("L")}, {"keys", arr({str("a")})}}); }, ""},
      {"keys as dictionary", [] { return dict({{"label", str("L")}, {"keys", dict({})}}); }, ""},
      {"keys as date", [] { return dict({{"label", str("L")}, {"keys", plist_new_date(0, 0)}}); }, ""},
      {"other keys ignored", [] { return dict({{"label", str("L")}, {"keys", str("a")}, {"x", data()}}); }, ""},
      {"no label, no keys", [] { return dict({{"other", str("x")}}); }, "Plist Error: missing field `label`"},
      {"no keys", [] { return dict({{"label", str("L")}}); }, "Plist Error: missing field `keys`"},
      {"label not text", [] { return dict({{"label", plist_new_uint(1)}, {"keys", str("a")}}); },
       "Plist Error: invalid type: integer, expected a string"},
      {"not a dictionary", [] { return str("Undo"); }, "Unexpected plist value: String(\"Undo\")"},
  };
  for (const auto& c : cases) {
    OwnedPlist value(c.value());
    auto from_value = legacy::OldAppShortcut::try_from(value.get());
    EXPECT_EQ(from_value.has_value(), c.error.empty()) << c.name;
    // The second test keeps error() from being called on a result that holds a value; that
    // mismatch has already been reported by the line above.
    if (!c.error.empty() && !from_value) {
      EXPECT_EQ(from_value.error().text(), c.error) << c.name;
    }
    // Dictionaries must get the same verdict when they arrive as binary bytes. The bare string row
    // is checked only through try_from.
    if (plist_get_node_type(value.get()) == PLIST_DICT) {
      EXPECT_EQ(legacy::OldAppShortcut::from_bytes(to_bin(value.get())).has_value(), c.error.empty()) << c.name;
    }
  }
  OwnedPlist text(dict({{"label", str("L")}, {"keys", str("⌘z")}}));
  // The text stays one unsplit combination here. Splitting "⌘z" into modifier and key happens
  // later, on conversion.
  EXPECT_EQ(legacy::OldAppShortcut::try_from(text.get())->combinations, std::vector<std::string>{"⌘z"});
  OwnedPlist date(dict({{"label", str("L")}, {"keys", plist_new_date(0, 0)}}));
  // Reading and converting are separate steps: a shortcut whose `keys` is a date reads without
  // error but has no combinations, and so it converts to nothing.
  EXPECT_EQ(legacy::OldAppShortcut::try_from(date.get())->combinations, std::nullopt);
  EXPECT_EQ(legacy::convert_legacy_shortcut(date.get()), std::nullopt);

  // The XML form cannot hold a UID: refused from a value, read from binary bytes.
  OwnedPlist with_uid(dict({{"label", str("L")}, {"keys", str("a")}, {"ref", arr({plist_new_uid(3)})}}));
  // The UID sits in an array under `ref`, which is not one of the shortcut's own keys, and still
  // causes the refusal. The whole value is therefore checked, not just `label` and `keys`.
  auto refused = legacy::OldAppShortcut::try_from(with_uid.get());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Plist Error: property list writer: a UID cannot be written as XML");
  EXPECT_TRUE(legacy::OldAppShortcut::from_bytes(to_bin(with_uid.get())).has_value());
}

TEST(LegacyImportRecords, OldAppProfile) {
  // `sidebarShortcuts` is the one required key and may be empty; the identifier, the aliases and
  // both tap shortcuts may be absent.
  OwnedPlist bare(dict({{"sidebarShortcuts", arr({})}}));
  auto profile = legacy::OldAppProfile::try_from(bare.get());
  ASSERT_TRUE(profile.has_value()) << profile.error().text();
  EXPECT_FALSE(profile->identifier || profile->aliases || profile->two_finger_tap_shortcut || profile->three_finger_tap_shortcut);
  EXPECT_TRUE(profile->sidebar_shortcuts.empty());

  struct Case {
    std::string name;
    std::function<plist_t()> value;
    std::string error;
  };
  // Errors from nested records come up unchanged: a tap shortcut without `keys` reports the same
  // text as a shortcut read by itself, with no hint of where it sat. One bad part fails the whole
  // profile.
  const std::vector<Case> cases{
      {"no sidebar", [] { return dict({{"identifier", str("x")}}); }, "Plist Error: missing field `sidebarShortcuts`"},
      {"alias not text", [] { return dict({{"aliases", arr({plist_new_uint(1)})}, {"sidebarShortcuts", arr({})}}); },
       "Plist Error: invalid type: integer, expected a string"},
      {"sidebar element not a dictionary", [] { return dict({{"sidebarShortcuts", arr({data()})}}); },
       "Plist Error: invalid type: data, expected struct OldAppShortcut"},
      {"tap shortcut without keys",
       [] { return dict({{"sidebarShortcuts", arr({})}, {"twoFingerTapShortcut", dict({{"label", str("x")}})}}); },
       "Plist Error: missing field `keys`"},
  };
  for (const auto& c : cases) {
    OwnedPlist value(c.value());
    auto read = legacy::OldAppProfile::from_bytes(to_xml(value.get()));
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().text(), c.error) << c.name;
  }
}

TEST(LegacyImportRecords, SidebarShortcutsFromLegacy) {
  // The fallback has a single shortcut, so of the two data placeholders below, at positions 0 and
  // 2, only the first has something to stand for.
  AppProfile fallback;
  fallback.sidebar_shortcuts = {AppShortcut{"Fallback", {{"⌘", "c"}}}};
  // Position 0 is data and takes fallback shortcut 0. Position 1 is converted, with "⌘Z" split
  // into "⌘" and "Z". Position 2 is data but the fallback has no shortcut 2, so it is dropped.
  // Position 3 has an integer for `keys` and is dropped too. Two shortcuts remain.
  OwnedPlist legacy_array(arr({data(), dict({{"label", str("Undo")}, {"keys", str("⌘Z")}}), data(),
                               dict({{"label", str("Bad")}, {"keys", plist_new_uint(1)}})}));
  EXPECT_EQ(legacy::sidebar_shortcuts_from_legacy(legacy_array.get(), fallback),
            (std::vector<AppShortcut>{fallback.sidebar_shortcuts[0], AppShortcut{"Undo", {{"⌘", "Z"}}}}));
  OwnedPlist not_array(str("x"));
  // A value that is no array gives an empty list; it does not bring in the fallback's shortcuts.
  EXPECT_TRUE(legacy::sidebar_shortcuts_from_legacy(not_array.get(), fallback).empty());
}

}  // namespace
}  // namespace sorvik_runtime::store
