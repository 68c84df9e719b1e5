// The quantisation table sets of the tile codec: seven named pairs of 64-entry step-size tables
// (luma, chroma), the multiplier form the encoder quantises with, the built-in document and the
// loading of a document from a file. A set is immutable once built and shared read-only by
// reference count between the encoder's threads.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorvik_utils/io_error.h"

namespace sorvik_codec::qtables {

// Indexed by the quality level's value (0–6).
inline constexpr std::array<std::string_view, 7> kQualityLabels = {"qX", "q0", "q1", "q2", "q3", "q4", "q5"};

// Step sizes in natural row-major order of the 8×8 block (not zig-zag).
struct InverseEntry {
  std::string label;
  std::vector<std::int16_t> luma;
  std::vector<std::int16_t> chroma;
  friend bool operator==(const InverseEntry&, const InverseEntry&) = default;
};

// f[i] = 1 / float(s16(q[i] × 8)), over the shorter of the entry's two lists.
struct ForwardEntry {
  std::string label;
  std::vector<float> luma;
  std::vector<float> chroma;

  static ForwardEntry from(const InverseEntry& inverse);
};

struct Uninitialized {};
struct JsonError {
  std::string reader_error;  // the JSON reader's error text, with its line and column
};
struct IoError {
  sorvik_utils::io::IoError error;
};
struct QualityError {
  unsigned quality;
};

struct QtablesError {
  std::variant<Uninitialized, JsonError, IoError, QualityError> kind;

  // "Must initialize Qtables before accessing", "Failed to load Qtables from JSON: …",
  // "IO Error: …", "Quality level not in JSON: Q<n>".
  std::string to_string() const;
};

template <typename T>
using Result = std::expected<T, QtablesError>;

// Type states: only the inverse entries are guaranteed, or the forward entries are present too.
struct JustInverse {};
struct BothInvForward {};

template <typename State>
class Qtable {
 public:
  explicit Qtable(std::vector<InverseEntry> inverse, std::optional<std::vector<ForwardEntry>> forward = std::nullopt)
      : inverse_(std::move(inverse)), forward_(std::move(forward)) {}

  // The built-in document; an empty set (every lookup a QualityError) if it failed to parse.
  static Qtable<JustInverse> builtin()
    requires std::is_same_v<State, JustInverse>;

  // The first entry whose label contains the quality's label ("q1" also matches "q10").
  Result<std::span<const std::int16_t>> inverse_table(std::uint8_t quality, bool chroma) const;
  Result<std::span<const float>> forward_table(std::uint8_t quality, bool chroma) const
    requires std::is_same_v<State, BothInvForward>;

  // Computes the forward entries unless they are already present.
  Qtable<BothInvForward> generate_forward_tables() &&
    requires std::is_same_v<State, JustInverse>;

  const std::vector<InverseEntry>& inverse_entries() const { return inverse_; }
  const std::optional<std::vector<ForwardEntry>>& forward_entries() const { return forward_; }

 private:
  std::vector<InverseEntry> inverse_;
  std::optional<std::vector<ForwardEntry>> forward_;
};

extern template class Qtable<JustInverse>;
extern template class Qtable<BothInvForward>;

// The built-in qtable JSON document.
std::string_view builtin_document();

// Parses a qtable JSON document: "qtables", an array of entries with "label", "luma" and
// "chroma" (object or positional form; extra keys ignored; missing or repeated keys refused);
// every table must hold exactly 64 entries.
Result<std::vector<InverseEntry>> parse_document(std::string_view text);

// Null: the built-in set. Otherwise the file's entries, without forward entries. A path that is
// not UTF-8 or a file that cannot be read gives IoError; one that does not parse, JsonError.
Result<Qtable<JustInverse>> get_qtable_from_path(const char* path);

}  // namespace sorvik_codec::qtables
