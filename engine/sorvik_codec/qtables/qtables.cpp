/*
 * Builds the codec's quantisation tables and looks them up by quality level. get_qtable_from_path
 * turns a file, or the built-in document, into an inverse-only set by way of parse_document;
 * generate_forward_tables then consumes that set and returns one that also holds the reciprocals.
 * Both lookups go through find_entry, and failed lookups and file loads come back as QtablesError
 * values that to_string puts into words.
 */
#include "sorvik_codec/qtables/qtables.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>

#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/utf8.h"

namespace sorvik_codec::qtables {
namespace {

// Takes the reciprocal of the first n steps after scaling by 8: a step of 16 gives 128 and so
// 0.0078125, while 5000 gives 40000, which wraps to -25536. n must not exceed steps.size().
std::vector<float> forward_of(std::span<const std::int16_t> steps, std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The step times 8 wraps in 16 bits, as the multiplier form has always been built.
    const auto scaled = static_cast<std::int16_t>(static_cast<std::uint16_t>(steps[i] * 8));
    out[i] = 1.0f / static_cast<float>(scaled);
  }
  return out;
}

// Null for a quality above 6 or when no label matches. Document order decides between several
// matches: quality 2 looks for "q1", so an entry labelled "q10" wins if it stands before "q1".
template <typename Entry>
const Entry* find_entry(const std::vector<Entry>& entries, std::uint8_t quality) {
  if (quality >= kQualityLabels.size()) return nullptr;
  const auto label = kQualityLabels[quality];
  for (const auto& e : entries) {
    if (e.label.find(label) != std::string::npos) return &e;
  }
  return nullptr;
}

}  // namespace

ForwardEntry ForwardEntry::from(const InverseEntry& inverse) {
  // Cutting to the shorter list keeps forward_of in range for both and makes the two results
  // equally long.
  const std::size_t n = std::min(inverse.luma.size(), inverse.chroma.size());
  return ForwardEntry{inverse.label, forward_of(inverse.luma, n), forward_of(inverse.chroma, n)};
}

std::string QtablesError::to_string() const {
  // std::visit needs an overload for each alternative, so a new error kind does not compile until
  // it has its text here.
  struct Visitor {
    std::string operator()(const Uninitialized&) const { return "Must initialize Qtables before accessing"; }
    std::string operator()(const JsonError& e) const { return "Failed to load Qtables from JSON: " + e.reader_error; }
    std::string operator()(const IoError& e) const { return "IO Error: " + e.error.to_string(); }
    std::string operator()(const QualityError& e) const { return fmt::format("Quality level not in JSON: Q{}", e.quality); }
  };
  return std::visit(Visitor{}, kind);
}

template <typename State>
Qtable<JustInverse> Qtable<State>::builtin()
  requires std::is_same_v<State, JustInverse>
{
  auto entries = parse_document(builtin_document());
  return Qtable<JustInverse>(entries ? std::move(*entries) : std::vector<InverseEntry>{});
}

template <typename State>
Result<std::span<const std::int16_t>> Qtable<State>::inverse_table(std::uint8_t quality, bool chroma) const {
  const auto* e = find_entry(inverse_, quality);
  if (!e) return std::unexpected(QtablesError{QualityError{quality}});
  // The span views the entry's own storage, so that storage has to outlive it.
  return std::span<const std::int16_t>(chroma ? e->chroma : e->luma);
}

template <typename State>
Result<std::span<const float>> Qtable<State>::forward_table(std::uint8_t quality, bool chroma) const
  requires std::is_same_v<State, BothInvForward>
{
  if (!forward_) return std::unexpected(QtablesError{Uninitialized{}});
  const auto* e = find_entry(*forward_, quality);
  if (!e) return std::unexpected(QtablesError{QualityError{quality}});
  return std::span<const float>(chroma ? e->chroma : e->luma);
}

template <typename State>
Qtable<BothInvForward> Qtable<State>::generate_forward_tables() &&
  requires std::is_same_v<State, JustInverse>
{
  if (!forward_) {
    // Built from inverse_ before the return statement moves it away. Labels and order carry over,
    // so a quality level finds the same position in both lists.
    std::vector<ForwardEntry> forward;
    forward.reserve(inverse_.size());
    for (const auto& e : inverse_) forward.push_back(ForwardEntry::from(e));
    forward_ = std::move(forward);
  }
  return Qtable<BothInvForward>(std::move(inverse_), std::move(forward_));
}

// The member definitions live in this source file and the header declares these instantiations
// extern, so another state type needs a line in both places.
template class Qtable<JustInverse>;
template class Qtable<BothInvForward>;

Result<Qtable<JustInverse>> get_qtable_from_path(const char* path) {
  if (path == nullptr) return Qtable<JustInverse>::builtin();
  const std::string_view text(path, std::strlen(path));
  // Checked before the read, so a malformed path is reported as InvalidInput and not as a failed
  // file access.
  if (!sorvik_utils::utf8::is_valid(text)) {
    return std::unexpected(QtablesError{
        IoError{sorvik_utils::io::IoError::custom(sorvik_utils::io::ErrorKind::InvalidInput, "path is not valid UTF-8")}});
  }
  auto bytes = sorvik_utils::fs::read_file(std::string(text));
  if (!bytes) {
    const auto& ec = bytes.error();
    // Codes of these two categories are passed on as errno values; for another category the number
    // would mean something else, so only its message is kept.
    auto io = ec.category() == std::generic_category() || ec.category() == std::system_category()
                  ? sorvik_utils::io::IoError::from_errno(ec.value())
                  : sorvik_utils::io::IoError::custom(sorvik_utils::io::ErrorKind::Other, ec.message());
    return std::unexpected(QtablesError{IoError{std::move(io)}});
  }
  auto entries = parse_document(*bytes);
  if (!entries) return std::unexpected(entries.error());
  return Qtable<JustInverse>(std::move(*entries));
}

}  // namespace sorvik_codec::qtables
