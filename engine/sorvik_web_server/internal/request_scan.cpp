/*
 * Judges from the bytes received so far whether a request is complete, still arriving or to be
 * refused. Nothing is kept between calls, so the caller passes everything from the first byte
 * again each time.
 */
#include "sorvik_web_server/internal/request_scan.h"

#include <charconv>
#include <optional>

namespace sorvik_web_server::internal {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct BodyRule {
  bool bad = false;
  std::optional<std::size_t> length;
};

// The body the head announces; a chunked body counts as none here (its reader is capped itself).
BodyRule body_of(std::string_view head) {
  BodyRule rule;
  std::size_t at = head.find("\r\n");
  // `at` stands on the line break before the next header, so the request line is skipped; the
  // break that ends the head stops the loop.
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equals_ignoring_case(line.substr(0, colon), "content-length")) continue;
    const std::string_view value = trimmed(line.substr(colon + 1));
    std::size_t length = 0;
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // Refuses an empty value, "+5", "12abc" and a number too large for size_t. A repeated header
    // passes if both values agree: 5 and 5 is fine, 5 and 6 is not.
    if (value.empty() || error != std::errc{} || stop != value.data() + value.size() ||
        (rule.length && *rule.length != length)) {
      rule.bad = true;
      return rule;
    }
    rule.length = length;
  }
  return rule;
}

}  // namespace

RequestScan scan_request(std::string_view received, const WebServerLimits& limits) {
  const std::size_t end = received.find(kHeadEnd);
  // An end of head beyond the limit counts as none; the bytes received then exceed the limit too,
  // so the answer is HeadTooLarge.
  if (end == std::string_view::npos || end + kHeadEnd.size() > limits.max_head_bytes) {
    return received.size() >= limits.max_head_bytes ? RequestScan::HeadTooLarge : RequestScan::NeedMore;
  }
  const std::size_t head_size = end + kHeadEnd.size();
  const BodyRule body = body_of(received.substr(0, end + 2));
  if (body.bad) return RequestScan::BadLength;
  const std::size_t length = body.length.value_or(0);
  if (length > limits.max_body_bytes) return RequestScan::BodyTooLarge;
  // With a 40-byte head and a length of 10, 45 bytes need more and 50 are complete; bytes beyond
  // that do not matter.
  return received.size() - head_size >= length ? RequestScan::Complete : RequestScan::NeedMore;
}

}  // namespace sorvik_web_server::internal
