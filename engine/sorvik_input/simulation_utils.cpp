/*
 * Builds point lists for circles and grids and turns a point list into one pen stroke. The
 * normalised variants rescale the plain ones by half the canvas size, so neither canvas dimension
 * may be zero.
 */
#include "sorvik_input/simulation_utils.h"

#include <algorithm>

namespace sorvik_input::simulation_utils {

using types::Point;

// For r = 3 the octant is (3, 0), (3, 1), (2, 2), and the full outline has 16 points. Radius 0
// gives one point, a negative radius none.
std::vector<Point> bresenham_circle(int r, std::optional<Point> centre) {
  std::vector<Point> octant;
  int x = r;
  int y = 0;
  int err = 1 - r;
  while (y <= x) {
    octant.push_back({static_cast<float>(x), static_cast<float>(y)});
    ++y;
    // A negative `err` keeps x for the next row; otherwise x steps inwards as well.
    if (err < 0) {
      err += 2 * y + 1;
    } else {
      --x;
      err += 2 * (y - x) + 1;
    }
  }
  std::vector<Point> out;
  const auto add = [&](auto&& map, bool reversed) {
    std::vector<Point> part;
    for (const auto& p : octant) part.push_back(map(p));
    // Every second octant is reversed so that the outline runs on without jumps: after (2, 2) come
    // (1, 3) and (0, 3).
    if (reversed) std::reverse(part.begin(), part.end());
    for (const auto& p : part) {
      if (out.empty() || !(out.back() == p)) out.push_back(p);
    }
  };
  add([](Point p) { return p; }, false);
  add([](Point p) { return Point{p.y, p.x}; }, true);
  add([](Point p) { return Point{-p.y, p.x}; }, false);
  add([](Point p) { return Point{-p.x, p.y}; }, true);
  add([](Point p) { return Point{-p.x, -p.y}; }, false);
  add([](Point p) { return Point{-p.y, -p.x}; }, true);
  add([](Point p) { return Point{p.y, -p.x}; }, false);
  add([](Point p) { return Point{p.x, -p.y}; }, true);
  // The last octant ends on the starting point, which is dropped here.
  if (out.size() > 1 && out.back() == out.front()) out.pop_back();
  if (centre) {
    for (auto& p : out) p = Point{centre->x + p.x, centre->y - p.y};
  }
  return out;
}

std::vector<Point> normalized_circle(int r, CanvasSize size) {
  auto points = bresenham_circle(r);
  for (auto& p : points) p = Point{p.x / (size.width / 2), p.y / (size.height / 2)};
  return points;
}

std::expected<std::vector<types::EventType>, std::string> pen_events(const std::vector<Point>& points, float pressure) {
  if (points.empty()) return std::unexpected(std::string("no points to make pen events from"));
  const auto pen = [&](Point at, types::PenMouseState state) {
    return types::PenEvent{at, types::Stylus{{29.0f, 25.0f}, pressure, 0, 1, 0}, types::PenEventType::Pen, state};
  };
  std::vector<types::EventType> out;
  out.push_back(pen(points.front(), types::PenMouseState::Down));
  // A single point skips this loop and yields Down and Up at the same place.
  for (std::size_t i = 1; i + 1 < points.size(); ++i) out.push_back(pen(points[i], types::PenMouseState::Dragged));
  out.push_back(pen(points.back(), types::PenMouseState::Up));
  return out;
}

std::vector<Point> filled_canvas(CanvasSize size, float step) {
  std::vector<Point> out;
  // A step of zero or less would never reach the canvas edge.
  if (step <= 0) return out;
  for (float y = 0; y < size.height; y += step) {
    for (float x = 0; x < size.width; x += step) out.push_back({x, y});
  }
  return out;
}

std::vector<Point> normalized_filled_canvas(CanvasSize size, float step) {
  auto points = filled_canvas(size, step);
  // Shifts the origin to the centre and turns y upwards: on a 10x10 canvas (0, 0) becomes (-1, 1)
  // and (5, 5) becomes (0, 0).
  for (auto& p : points) p = Point{p.x / (size.width / 2) - 1, 1 - p.y / (size.height / 2)};
  return points;
}

}  // namespace sorvik_input::simulation_utils
