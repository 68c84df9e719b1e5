/*
 * Works out which rectangle of a display a client is shown, from sizes alone and without any
 * state. default_selection chooses between the two rectangle builders: centred_selection when the
 * client fits, fullscreen_selection_rect otherwise. That cover rectangle and aspect_fit both keep
 * one axis and derive the other through even_round, so a derived length is a whole even number.
 */
#include "sorvik_orivane/selection_math.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace sorvik_orivane::selection_math {

float even_round(float v) {
  const float rounded = std::round(v);
  std::uint64_t n = 0;
  if (std::isnan(rounded) || rounded <= 0.0f) {
    n = 0;
  } else if (rounded >= 4294967295.0f) {
    n = 4294967295u;
  } else {
    // Here the value is a whole number from 1 to just under 2^32, because the float literal above
    // rounds to 4294967296.
    n = static_cast<std::uint64_t>(rounded);
  }
  // Widened before the increment so that the largest odd value does not wrap to 0.
  if (n % 2 == 1) n += 1;
  return static_cast<float>(n);
}

HostRect fullscreen_selection_rect(std::uint64_t display_width, std::uint64_t display_height, ClientSize client) {
  const float w = static_cast<float>(display_width);
  const float h = static_cast<float>(display_height);
  const float aspect = client.width / client.height;
  const float display_aspect = w / h;
  float width = w;
  float height = h;
  if (aspect > display_aspect) {
    width = even_round(aspect * h);
  } else if (aspect < display_aspect) {
    // A 4:3 client on 1920 × 1080 lands here: 1920 / 1.3333 gives a height of 1440, and the origin
    // becomes (1080 - 1440) / 2 = -180.
    height = even_round(w / aspect);
  }
  return HostRect::make((w - width) * 0.5f, (h - height) * 0.5f, width, height);
}

HostRect centred_selection(std::uint64_t display_width, std::uint64_t display_height, ClientSize client) {
  const float w = static_cast<float>(display_width);
  const float h = static_cast<float>(display_height);
  return HostRect::make(std::ceil((w - client.width) * 0.5f), std::ceil((h - client.height) * 0.5f), client.width,
                        client.height);
}

HostRect default_selection(std::uint64_t display_width, std::uint64_t display_height, ClientSize client) {
  const float w = static_cast<float>(display_width);
  const float h = static_cast<float>(display_height);
  const float area = static_cast<float>(display_width * display_height);
  // Written as "not larger" so that a NaN operand counts as fitting.
  const bool fits = !(client.width > w) && !(client.height > h) &&
                    !(client.width * client.height * kDefaultSelectionAreaFactor > area);
  // 1024 × 768 on 1440 × 900 fits on both axes, but 786432 × 1.75 = 1376256 exceeds 1296000, so it
  // gets the cover rectangle.
  return fits ? centred_selection(display_width, display_height, client)
              : fullscreen_selection_rect(display_width, display_height, client);
}

bool aspect_ratios_equal(float a, float b) {
  if (a == b) return true;
  // An absolute bound, which decides for values near zero, where even a tiny difference spans many
  // units.
  if (std::fabs(a - b) <= std::numeric_limits<float>::epsilon()) return true;
  // The bit patterns as signed integers; the difference is taken wide so it cannot overflow.
  const std::int64_t ulps = std::llabs(static_cast<std::int64_t>(std::bit_cast<std::int32_t>(a)) -
                                       static_cast<std::int64_t>(std::bit_cast<std::int32_t>(b)));
  return ulps <= 4;
}

HostSize aspect_fit(HostSize selection, float client_aspect) {
  const float selection_aspect = selection.width / selection.height;
  if (client_aspect > selection_aspect) return HostSize{even_round(client_aspect * selection.height), selection.height};
  if (client_aspect < selection_aspect) return HostSize{selection.width, even_round(selection.width / client_aspect)};
  return selection;
}

}  // namespace sorvik_orivane::selection_math
