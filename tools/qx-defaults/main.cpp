// qx-defaults: reads, writes and deletes a program's user defaults from the shell, by bundle
// identifier, in the same file the program itself uses.
//
//   qx-defaults read DOMAIN [KEY]
//   qx-defaults write DOMAIN KEY (-bool|-int|-float|-string) VALUE
//   qx-defaults write DOMAIN KEY -dict KEY VALUE [KEY VALUE ...]   (a VALUE may follow a type flag)
//   qx-defaults delete DOMAIN [KEY]
//
// Exit status: 0 done, 1 nothing to read or delete (or the file could not be used), 2 bad arguments.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/chrono.h>
#include <fmt/core.h>
#include <strings.h>

#include "platform/foundation/user_defaults.h"

namespace {

using platform::foundation::PlistArray;
using platform::foundation::PlistData;
using platform::foundation::PlistDate;
using platform::foundation::PlistDictionary;
using platform::foundation::PlistUserDefaults;
using platform::foundation::PlistValue;

constexpr int kMissing = 1;
constexpr int kUsage = 2;

// Returns the exit status, so that callers can report and leave in one statement.
int usage(std::string_view problem) {
  fmt::print(stderr, "qx-defaults: {}\n", problem);
  fmt::print(stderr,
             "usage: qx-defaults read DOMAIN [KEY]\n"
             "       qx-defaults write DOMAIN KEY (-bool|-int|-float|-string) VALUE\n"
             "       qx-defaults write DOMAIN KEY -dict KEY VALUE [KEY VALUE ...]\n"
             "       qx-defaults delete DOMAIN [KEY]\n");
  return kUsage;
}

// A word that needs no quotes in the nested text form.
bool is_plain_word(std::string_view text) {
  // Without quotes an empty string would be invisible in the output.
  if (text.empty()) return false;
  for (char c : text) {
    // Plain ranges keep the result independent of the locale; the bytes of a non-ASCII letter fall
    // outside them, so such a word is quoted.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '.' || c == '-';
    if (!plain) return false;
  }
  return true;
}

std::string quoted_word(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Only quotes and backslashes are escaped: a"b becomes "a\"b", while a line break is kept as
    // it is.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The text form `defaults` prints: a top-level string as it is, nested ones quoted when needed,
// Booleans as 1 or 0, dictionaries and arrays indented by four spaces a level.
std::string text_of(const PlistValue& value, int depth) {
  // Items sit at `inner` and the closing bracket at `indent`: at depth 1 that is eight and four
  // spaces.
  const std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
  const std::string inner(static_cast<std::size_t>(depth + 1) * 4, ' ');
  // The explicit std::string return type is needed because std::visit wants one type from all
  // branches and the Boolean branch yields a character pointer. The last branch takes whatever the
  // others leave, now dictionaries, so a new kind of value needs its own branch before it.
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "1" : "0";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // The text a b prints bare at depth 0 but as "a b" inside an array or dictionary.
          return depth == 0 || is_plain_word(v) ? v : quoted_word(v);
        } else if constexpr (std::is_same_v<T, PlistData>) {
          std::string hex;
          // Two digits per byte, zero-padded: bytes 10 and 255 give 0aff.
          for (std::uint8_t byte : v.bytes) hex += fmt::format("{:02x}", byte);
          return fmt::format("{{length = {}, bytes = 0x{}}}", v.bytes.size(), hex);
        } else if constexpr (std::is_same_v<T, PlistDate>) {
          // Floored to whole seconds, since %S would otherwise print a fraction too.
          return fmt::format("{:%Y-%m-%d %H:%M:%S} +0000", std::chrono::floor<std::chrono::seconds>(v));
        } else if constexpr (std::is_same_v<T, PlistArray>) {
          if (v.empty()) return "(\n" + indent + ")";
          std::string out = "(\n";
          for (std::size_t i = 0; i < v.size(); ++i) {
            // Commas only separate array items, so the last has none, whereas each dictionary
            // entry below ends in a semicolon.
            out += inner + text_of(v[i], depth + 1) + (i + 1 < v.size() ? ",\n" : "\n");
          }
          return out + indent + ")";
        } else {
          std::string out = "{\n";
          for (const auto& [key, item] : v) {
            out += inner + (is_plain_word(key) ? key : quoted_word(key)) + " = " + text_of(item, depth + 1) + ";\n";
          }
          return out + indent + "}";
        }
      },
      value.kind);
}

// Gives nullopt both for text that does not fit the type and for an unknown flag.
std::optional<PlistValue> parse_typed(std::string_view flag, std::string_view text) {
  if (flag == "-string") return PlistValue(std::string(text));
  if (flag == "-bool") {
    // strcasecmp needs a terminating zero, which a string_view does not promise.
    const std::string word(text);
    for (const char* yes : {"yes", "true", "1"}) {
      if (::strcasecmp(word.c_str(), yes) == 0) return PlistValue(true);
    }
    for (const char* no : {"no", "false", "0"}) {
      if (::strcasecmp(word.c_str(), no) == 0) return PlistValue(false);
    }
    return std::nullopt;
  }
  if (flag == "-int") {
    std::int64_t number = 0;
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character it cannot use, so the end is checked as well: 12x
    // reads 12 but is refused. Empty text and numbers beyond 64 bits set the error.
    if (failed != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return PlistValue(number);
  }
  if (flag == "-float") {
    double number = 0;
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (failed != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return PlistValue(number);
  }
  return std::nullopt;
}

// Must list the flags parse_typed() knows; one missing here would be stored as text inside a
// dictionary.
bool is_type_flag(std::string_view word) {
  return word == "-string" || word == "-bool" || word == "-int" || word == "-float";
}

// The value of a write after its key: a typed value or a dictionary.
std::expected<PlistValue, std::string> parse_value(std::span<const std::string_view> words) {
  if (words.empty()) return std::unexpected(std::string("a value is missing"));
  if (words[0] == "-dict") {
    PlistDictionary dict;
    std::size_t i = 1;
    // Each round takes a key, an optional flag and a value: "-dict a 1 b -int 2" stores the text 1
    // under a and the number 2 under b. A text that looks like a flag needs -string before it, as
    // in "k -string -int".
    while (i < words.size()) {
      const std::string_view key = words[i++];
      if (i >= words.size()) return std::unexpected(fmt::format("the dictionary key \"{}\" has no value", key));
      std::string_view flag = "-string";
      if (is_type_flag(words[i])) {
        flag = words[i++];
        if (i >= words.size()) return std::unexpected(fmt::format("the dictionary key \"{}\" has no value", key));
      }
      auto value = parse_typed(flag, words[i]);
      if (!value) return std::unexpected(fmt::format("\"{}\" is no {} value", words[i], flag.substr(1)));
      // When a key is repeated, the last value wins.
      dict.insert_or_assign(std::string(key), std::move(*value));
      ++i;
    }
    return PlistValue(std::move(dict));
  }
  if (!is_type_flag(words[0])) return std::unexpected(fmt::format("unknown value type \"{}\"", words[0]));
  // Two words are the flag and its value, so text with spaces has to arrive as a single argument.
  if (words.size() != 2) return std::unexpected(fmt::format("{} takes exactly one value", words[0]));
  auto value = parse_typed(words[0], words[1]);
  if (!value) return std::unexpected(fmt::format("\"{}\" is no {} value", words[1], words[0].substr(1)));
  return std::move(*value);
}

int run(std::span<const std::string_view> args) {
  if (args.size() < 2) return usage("a command and a domain are needed");
  const std::string_view command = args[0];
  const std::string_view domain = args[1];
  // A mistyped command is refused before the domain is opened.
  if (command != "read" && command != "write" && command != "delete") {
    return usage(fmt::format("unknown command \"{}\"", command));
  }
  auto opened = PlistUserDefaults::open(domain);
  if (!opened) {
    fmt::print(stderr, "qx-defaults: {}\n", opened.error());
    return kMissing;
  }
  const auto& defaults = *opened;
  // Lets read and delete tell a missing domain from one without entries; write does not need the
  // file to exist.
  const bool exists = std::filesystem::exists(defaults->path());

  if (command == "read") {
    if (args.size() > 3) return usage("read takes a domain and at most one key");
    if (!exists) {
      fmt::print(stderr, "Domain {} does not exist\n", domain);
      return kMissing;
    }
    if (args.size() == 2) {
      fmt::print("{}\n", text_of(PlistValue(defaults->dictionaryRepresentation()), 0));
      return 0;
    }
    auto value = defaults->objectForKey(args[2]);
    if (!value) {
      fmt::print(stderr, "The domain/default pair of ({}, {}) does not exist\n", domain, args[2]);
      return kMissing;
    }
    fmt::print("{}\n", text_of(*value, 0));
    return 0;
  }

  if (command == "write") {
    if (args.size() < 4) return usage("write takes a domain, a key and a value");
    // Skips the command, the domain and the key; the size check above leaves at least one word.
    auto value = parse_value(args.subspan(3));
    if (!value) return usage(value.error());
    defaults->setObject(std::move(*value), args[2]);
    // Success is reported only once synchronize() has confirmed the write.
    if (!defaults->synchronize()) {
      fmt::print(stderr, "qx-defaults: could not write {}\n", defaults->path().string());
      return kMissing;
    }
    return 0;
  }

  // Only delete gets this far, as the other two commands have returned.
  if (args.size() > 3) return usage("delete takes a domain and at most one key");
  if (!exists) {
    fmt::print(stderr, "Domain ({}) not found.\n", domain);
    return kMissing;
  }
  if (args.size() == 2) {
    std::error_code failed;
    // With an error_code a failure is reported instead of thrown. A file that vanished since the
    // check sets no error, so the status is still 0.
    std::filesystem::remove(defaults->path(), failed);
    if (failed) {
      fmt::print(stderr, "qx-defaults: could not delete {}: {}\n", defaults->path().string(), failed.message());
      return kMissing;
    }
    return 0;
  }
  // Looked up first, so an absent key gives status 1 and nothing is written.
  if (!defaults->objectForKey(args[2])) {
    fmt::print(stderr, "Domain ({}) not found.\nDefaults have not been changed.\n", domain);
    return kMissing;
  }
  defaults->removeObjectForKey(args[2]);
  return defaults->synchronize() ? 0 : kMissing;
}

}  // namespace

int main(int argc, char** argv) {
  // Drops the program name, making args[0] the command. The views point into argv, which lasts as
  // long as the program.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return run(args);
}
