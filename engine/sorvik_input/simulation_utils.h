// Generators of synthetic input for manual trials: circle outlines, pen strokes along a list of
// points, and canvas grids. Nothing in the system calls them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_input/types/types.h"

namespace sorvik_input::simulation_utils {

struct CanvasSize {
  float width = 0;
  float height = 0;
};

// The midpoint circle of radius r: the first octant from (r, 0) while y <= x, then its seven mirror
// images around the circle, points where octants meet taken once. With a centre, (cx + x, cy - y).
std::vector<types::Point> bresenham_circle(int r, std::optional<types::Point> centre = std::nullopt);
// The circle without centre, each point divided by half the width and half the height.
std::vector<types::Point> normalized_circle(int r, CanvasSize size);
// Down at the first point, Dragged at the inner ones, Up at the last; refused for no points.
std::expected<std::vector<types::EventType>, std::string> pen_events(const std::vector<types::Point>& points,
                                                                     float pressure);
// Grid points every `step` points, row by row from the top left, inside the canvas.
std::vector<types::Point> filled_canvas(CanvasSize size, float step);
// The same grid mapped to -1..1 on each axis.
std::vector<types::Point> normalized_filled_canvas(CanvasSize size, float step);

}  // namespace sorvik_input::simulation_utils
