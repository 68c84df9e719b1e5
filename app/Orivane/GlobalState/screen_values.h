// The application's typed forms of the store's points, rectangles and display list, member for
// member the JSON the engine writes ("screen.all_screens" holds an `AllServerScreens`). Plain
// values, copied on assignment. Reads are strict: every member required, object form only, numbers
// within their field; writing a NaN or infinite float fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sorvik_utils/json/codec.h"

namespace app::orivane {

struct StateSyncPoint {
  float x = 0;
  float y = 0;
  static StateSyncPoint defaultValue() { return {}; }
  friend bool operator==(const StateSyncPoint&, const StateSyncPoint&) = default;
};

struct StateSyncRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  static StateSyncRect defaultValue() { return {}; }
  friend bool operator==(const StateSyncRect&, const StateSyncRect&) = default;
};

// "(10.0, 20.0, 300.0, 200.0)": each number widened to a double, in its shortest text.
std::string description(const StateSyncRect& rect);

struct ServerScreen {
  std::uint32_t displayId = 0;
  std::string localizedName;
  StateSyncRect frame;
  std::uint32_t vendor = 0;
  bool isMirrored = false;
  static ServerScreen defaultValue() { return {}; }
  friend bool operator==(const ServerScreen&, const ServerScreen&) = default;
};

// Written and read as the bare array of its screens.
struct AllServerScreens {
  std::vector<ServerScreen> screens;
  static AllServerScreens defaultValue() { return {}; }
};

}  // namespace app::orivane

namespace sorvik_utils::json::codec {

template <>
struct Codec<app::orivane::StateSyncPoint> {
  static void write(Writer& w, const app::orivane::StateSyncPoint& v);
  static Result<app::orivane::StateSyncPoint> read(Reader& r);
};

template <>
struct Codec<app::orivane::StateSyncRect> {
  static void write(Writer& w, const app::orivane::StateSyncRect& v);
  static Result<app::orivane::StateSyncRect> read(Reader& r);
};

template <>
struct Codec<app::orivane::ServerScreen> {
  static void write(Writer& w, const app::orivane::ServerScreen& v);
  static Result<app::orivane::ServerScreen> read(Reader& r);
};

template <>
struct Codec<app::orivane::AllServerScreens> {
  static void write(Writer& w, const app::orivane::AllServerScreens& v) {
    Codec<std::vector<app::orivane::ServerScreen>>::write(w, v.screens);
  }
  static Result<app::orivane::AllServerScreens> read(Reader& r) {
    auto list = Codec<std::vector<app::orivane::ServerScreen>>::read(r);
    if (!list) return std::unexpected(list.error());
    return app::orivane::AllServerScreens{std::move(*list)};
  }
};

}  // namespace sorvik_utils::json::codec
