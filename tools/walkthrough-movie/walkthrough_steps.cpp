/*
 * Reads the chapter text line by line, collecting the keys of one chapter in a Block until the
 * next [CHAPTER] line or the end of the text closes it. Closing checks the block and turns its
 * integer times into seconds. The first error ends the parse and is returned in place of the
 * steps.
 */
#include "tools/walkthrough-movie/walkthrough_steps.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

namespace tools::walkthrough_movie {

namespace {

// Accepts the whole text or nothing: "12s", an empty text and a number too large for long long all
// give nullopt.
std::optional<long long> integer(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Block {
  // Without a TIMEBASE line, times count in thousandths of a second.
  long long num = 1, den = 1000;
  // Optional, so that a missing key differs from a time of 0.
  std::optional<long long> start, end;
  std::string title;
};

std::expected<WalkthroughStep, std::string> finish(const Block& block, std::size_t index) {
  if (!block.start || !block.end || block.title.empty() || block.den == 0 || *block.end <= *block.start) {
    return std::unexpected(fmt::format("chapter {} needs START < END and a title", index + 1));
  }
  // Scaling waits until the block is complete, so TIMEBASE may also follow START and END. With
  // 1/1000, a START of 4000 becomes 4 seconds.
  const double unit = static_cast<double>(block.num) / static_cast<double>(block.den);
  return WalkthroughStep{static_cast<double>(*block.start) * unit, static_cast<double>(*block.end) * unit,
                         block.title};
}

}  // namespace

std::expected<std::vector<WalkthroughStep>, std::string> parseWalkthroughSteps(std::string_view text) {
  std::vector<WalkthroughStep> steps;
  std::optional<Block> block;
  // Does nothing when no block is open, as at the first [CHAPTER]. The count of finished steps
  // serves as the index for the error text.
  const auto close = [&]() -> std::expected<void, std::string> {
    if (!block) return {};
    auto step = finish(*block, steps.size());
    if (!step) return std::unexpected(step.error());
    steps.push_back(std::move(*step));
    block.reset();
    return {};
  };
  bool first = true;
  while (!text.empty()) {
    const std::size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
    // Drops the carriage return of Windows line ends, which would otherwise spoil the exact
    // comparisons below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != ";FFMETADATA1") return std::unexpected(std::string("the file does not start with ;FFMETADATA1"));
      first = false;
      continue;
    }
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line == "[CHAPTER]") {
      if (auto closed = close(); !closed) return std::unexpected(closed.error());
      block.emplace();
      continue;
    }
    // Splits at the first '=', so a title may contain more of them.
    const std::size_t equals = line.find('=');
    if (!block || equals == std::string_view::npos) continue;  // global metadata
    const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "title") {
      block->title = std::string(value);
    } else if (key == "START" || key == "END") {
      const auto number = integer(value);
      if (!number) return std::unexpected(fmt::format("{} is no integer: {}", key, value));
      (key == "START" ? block->start : block->end) = number;
    } else if (key == "TIMEBASE") {
      const std::size_t slash = value.find('/');
      const auto num = integer(value.substr(0, slash));
      const auto den = slash == std::string_view::npos ? std::nullopt : integer(value.substr(slash + 1));
      if (!num || !den || *den == 0) return std::unexpected(fmt::format("TIMEBASE is no fraction: {}", value));
      block->num = *num;
      block->den = *den;
    }
  }
  if (first) return std::unexpected(std::string("the file is empty"));
  // No [CHAPTER] line follows the last block, so it is closed here.
  if (auto closed = close(); !closed) return std::unexpected(closed.error());
  if (steps.empty()) return std::unexpected(std::string("the file has no chapter"));
  return steps;
}

}  // namespace tools::walkthrough_movie
