/*
 * Stateless geometry helpers, with the rect functions built from the point functions, and a small
 * text format with its reader. Writing goes through pair_text(), and a rect is two such pairs
 * inside outer braces. Reading goes through Scanner, which walks the text once from left to right
 * and never steps back, so the first mismatch ends the parse and the caller returns zeros. Nothing
 * here normalises a rect: negative sizes pass straight through the arithmetic.
 */
#include "framework/Foundation/qx_geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <optional>

namespace framework::foundation {

double QXDistance(CGPoint a, CGPoint b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }
CGPoint QXMidPoint(CGPoint a, CGPoint b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }
CGPoint QXAddPoints(CGPoint a, CGPoint b) { return {a.x + b.x, a.y + b.y}; }
CGPoint QXDiffPoints(CGPoint a, CGPoint b) { return {a.x - b.x, a.y - b.y}; }
CGSize QXDiffSizes(CGSize a, CGSize b) { return {a.width - b.width, a.height - b.height}; }

namespace {
// Rounds origin and size separately, not the far edges, so the result need not cover the input.
// With x 0.5 and width 1.2 the right edge is 1.7, but rounding down gives x 0 and width 1, ending
// at 1.
template <double (*Round)(double)>
CGRect each_value(CGRect r) {
  return {{Round(r.origin.x), Round(r.origin.y)}, {Round(r.size.width), Round(r.size.height)}};
}
double ceil_of(double v) { return std::ceil(v); }
double floor_of(double v) { return std::floor(v); }
double round_of(double v) { return std::round(v); }
}  // namespace

CGPoint QXCeilPoint(CGPoint p) { return {std::ceil(p.x), std::ceil(p.y)}; }
CGPoint QXFloorPoint(CGPoint p) { return {std::floor(p.x), std::floor(p.y)}; }
CGRect QXCeilRect(CGRect r) { return each_value<ceil_of>(r); }
CGRect QXFloorRect(CGRect r) { return each_value<floor_of>(r); }
CGRect QXRoundRect(CGRect r) { return each_value<round_of>(r); }

CGPoint QXCentroidFromRect(CGRect r) { return {r.origin.x + r.size.width * 0.5, r.origin.y + r.size.height * 0.5}; }
CGPoint QXRectGetTopLeftPoint(CGRect r) { return r.origin; }
CGPoint QXRectGetTopRightPoint(CGRect r) { return {r.origin.x + r.size.width, r.origin.y}; }
CGPoint QXRectGetBottomLeftPoint(CGRect r) { return {r.origin.x, r.origin.y + r.size.height}; }
CGPoint QXRectGetBottomRightPoint(CGRect r) { return {r.origin.x + r.size.width, r.origin.y + r.size.height}; }

// The size changes by twice the amount because both sides move: x 10, width 20 and dx 5 give x 5,
// width 30. Shrinking is not clamped; dx -15 on that width gives -10.
CGRect QXRectExpand(CGRect r, double dx, double dy) {
  return {{r.origin.x - dx, r.origin.y - dy}, {r.size.width + 2 * dx, r.size.height + 2 * dy}};
}

double QXRectDistanceFromPoint(CGRect r, CGPoint p) {
  const bool inside = r.origin.x <= p.x && p.x < r.origin.x + r.size.width && r.origin.y <= p.y &&
                      p.y < r.origin.y + r.size.height;
  if (inside) return 0;
  // The centre matters for long, thin rects. For a rect at the origin, 100 wide and 2 high, the
  // point (50, 3) is 2 from the centre but about 50 from the nearest corner, so the result is 2.
  double nearest = QXDistance(p, QXCentroidFromRect(r));
  for (const CGPoint corner : {QXRectGetTopLeftPoint(r), QXRectGetTopRightPoint(r), QXRectGetBottomRightPoint(r),
                               QXRectGetBottomLeftPoint(r)}) {
    nearest = std::min(nearest, QXDistance(p, corner));
  }
  return nearest;
}

CGRect QXRectConstrainInRect(CGRect r, CGRect b) {
  CGRect out = r;
  if (b.origin.x > r.origin.x) out.origin.x = b.origin.x;
  // Tests the original r, not the already moved `out`, so this step overrides the one before. With
  // bounds from 0 to 10, a rect at -5 of width 20 is first set to 0, then to 10 - 20 = -10. The y
  // axis works the same way.
  if (r.origin.x + r.size.width > b.origin.x + b.size.width) out.origin.x = b.origin.x + b.size.width - r.size.width;
  if (b.origin.y > r.origin.y) out.origin.y = b.origin.y;
  if (r.origin.y + r.size.height > b.origin.y + b.size.height) {
    out.origin.y = b.origin.y + b.size.height - r.size.height;
  }
  return out;
}

CGRect QXRectConstrainInRectWithMargin(CGRect r, CGRect b, double marginX, double marginY) {
  // With bounds from 0 to 100 and a margin of 10, a 20-wide rect at -30 stops at -10. A negative
  // margin keeps the rect that far inside the bounds.
  return QXRectConstrainInRect(r, QXRectExpand(b, marginX, marginY));
}

// Flips y, since the rect's y grows downwards and the normalised one upwards. In a 200 by 100
// rect, (150, 25) gives x (150 - 100) / 100 = 0.5 and y (75 - 50) / 50 = 0.5. Width and height
// must not be zero, as both are divisors.
CGPoint QXMakeNormalizedPoint(CGRect r, CGPoint p) {
  const double half_w = r.size.width / 2;
  const double half_h = r.size.height / 2;
  return {(p.x - half_w) / half_w, ((r.size.height - p.y) - half_h) / half_h};
}

CGPoint QXPointFromNomalizedPoint(CGRect r, CGPoint n) {
  const double half_w = r.size.width / 2;
  const double half_h = r.size.height / 2;
  // Subtracting n.y undoes the flip. For origin (10, 20), size 200 by 100 and (0.5, 0.5), this
  // gives (10 + 100 + 50, 20 + 50 - 25) = (160, 45).
  return {r.origin.x + half_w + n.x * half_w, r.origin.y + half_h - n.y * half_h};
}

namespace {

std::string pair_text(double a, double b) { return fmt::format("{{{}, {}}}", a, b); }

// Reads the text forms: "{a, b}" and "{{a, b}, {c, d}}", blanks allowed around each part.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Blanks are consumed even when the character does not match; only the character itself is left
  // unread.
  bool expect(char c) {
    skip_blanks();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  std::optional<double> number() {
    skip_blanks();
    // strtod needs a terminating zero, which a string_view does not promise, hence the copy. Its
    // other notations, such as "1e3" or "inf", are accepted as well.
    const std::string rest(text_.substr(at_));
    char* end = nullptr;
    const double value = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str()) return std::nullopt;
    at_ += static_cast<std::size_t>(end - rest.c_str());
    return value;
  }
  std::optional<std::pair<double, double>> pair() {
    if (!expect('{')) return std::nullopt;
    const auto a = number();
    if (!a || !expect(',')) return std::nullopt;
    const auto b = number();
    if (!b || !expect('}')) return std::nullopt;
    return std::pair{*a, *b};
  }
  bool finished() {
    skip_blanks();
    return at_ == text_.size();
  }

 private:
  void skip_blanks() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<std::pair<double, double>> pair_from(std::string_view text) {
  Scanner scan(text);
  auto pair = scan.pair();
  // Trailing text makes the whole parse fail: "{1, 2}x" gives nothing, while "{ 1 ,2 } " gives 1
  // and 2.
  if (!pair || !scan.finished()) return std::nullopt;
  return pair;
}

}  // namespace

std::string QXStringFromPoint(CGPoint p) { return pair_text(p.x, p.y); }
std::string QXStringFromSize(CGSize s) { return pair_text(s.width, s.height); }
std::string QXStringFromRect(CGRect r) {
  return fmt::format("{{{}, {}}}", QXStringFromPoint(r.origin), QXStringFromSize(r.size));
}

CGPoint QXPointFromString(std::string_view text) {
  const auto pair = pair_from(text);
  // A failed parse cannot be told from a genuine "{0, 0}".
  return pair ? CGPoint{pair->first, pair->second} : CGPoint{};
}

CGSize QXSizeFromString(std::string_view text) {
  const auto pair = pair_from(text);
  return pair ? CGSize{pair->first, pair->second} : CGSize{};
}

CGRect QXRectFromString(std::string_view text) {
  Scanner scan(text);
  if (!scan.expect('{')) return {};
  const auto origin = scan.pair();
  if (!origin || !scan.expect(',')) return {};
  const auto size = scan.pair();
  if (!size || !scan.expect('}') || !scan.finished()) return {};
  return {{origin->first, origin->second}, {size->first, size->second}};
}

platform::foundation::PlistDictionary QXDictionaryFromSize(CGSize s) {
  return {{"width", s.width}, {"height", s.height}};
}

CGSize QXSizeFromDictionary(const platform::foundation::PlistDictionary& dictionary) {
  auto read = [&](std::string_view key) -> double {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return 0;
    // Going through float drops digits, so a size written by QXDictionaryFromSize() may not come
    // back exactly: 0.1 returns as about 0.1000000015.
    return static_cast<float>(platform::foundation::double_value(found->second).value_or(0));
  };
  return {read("width"), read("height")};
}

std::string QXStringFromPosition(QXPosition position) {
  if (position == QXPositionNone) return "QXPositionNone";
  std::string out = "(";
  constexpr std::pair<QXPosition, std::string_view> names[] = {{QXPositionTop, "QXPositionTop "},
                                                               {QXPositionRight, "QXPositionRight "},
                                                               {QXPositionBottom, "QXPositionBottom "},
                                                               {QXPositionLeft, "QXPositionLeft "}};
  for (const auto& [bit, name] : names) {
    // Each name brings its own trailing blank, so top and left (2 + 16 = 18) give "(QXPositionTop
    // QXPositionLeft )". Bits without a name are dropped, and a value of 1 gives "()".
    if (position & bit) out += name;
  }
  return out + ")";
}

}  // namespace framework::foundation
