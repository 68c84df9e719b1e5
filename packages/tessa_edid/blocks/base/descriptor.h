// The 18-byte descriptors of the base block (slots at bytes 54, 72, 90 and 108): detailed timings,
// texts, range limits, and the tags whose contents this package neither reads nor writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "tessa_edid/blocks.h"

namespace tessa_edid::blocks::base::descriptor {

// Timing fields are derived from these five values by the reduced-blanking rule when written.
struct DetailedTimingDescriptor {
  std::uint32_t horz_res = 0;
  std::uint32_t vert_res = 0;
  double refresh_rate = 0.0;
  std::uint32_t horz_size_mm = 0;
  std::uint32_t vert_size_mm = 0;

  GenericTiming to_generic() const;
  static DetailedTimingDescriptor from_generic(const GenericTiming& timing);
  bool operator==(const DetailedTimingDescriptor&) const = default;
};

// `min`/`max`: Hz for the vertical rate, kHz for the horizontal; the offset flags add 255.
struct RangeLimitFieldRate {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool min_offset = false;
  bool max_offset = false;

  bool operator==(const RangeLimitFieldRate&) const = default;
};

struct RangeLimitsDescriptor {
  RangeLimitFieldRate vert_field_rate;
  RangeLimitFieldRate horz_field_rate;
  std::uint32_t max_pixel_clock = 0;  // units of 10 MHz

  bool operator==(const RangeLimitsDescriptor&) const = default;
};

struct Dummy {
  bool operator==(const Dummy&) const = default;
};
struct SerialNumber {
  std::string text;
  bool operator==(const SerialNumber&) const = default;
};
struct UnspecifiedText {
  std::string text;
  bool operator==(const UnspecifiedText&) const = default;
};
struct Name {
  std::string text;
  bool operator==(const Name&) const = default;
};
struct AdditionalWhitePointData {
  bool operator==(const AdditionalWhitePointData&) const = default;
};
struct AdditionalStandardTimings {
  bool operator==(const AdditionalStandardTimings&) const = default;
};
struct ColorManagement {
  bool operator==(const ColorManagement&) const = default;
};
struct Cvt3ByteTimingCodes {
  bool operator==(const Cvt3ByteTimingCodes&) const = default;
};
struct AdditionalStandardTiming3 {
  bool operator==(const AdditionalStandardTiming3&) const = default;
};

using DescriptorKind =
    std::variant<Dummy, DetailedTimingDescriptor, SerialNumber, UnspecifiedText, RangeLimitsDescriptor,
                 Name, AdditionalWhitePointData, AdditionalStandardTimings, ColorManagement,
                 Cvt3ByteTimingCodes, AdditionalStandardTiming3>;

struct Descriptor {
  DescriptorKind kind = Dummy{};

  Descriptor() = default;
  template <typename T>
    requires std::is_constructible_v<DescriptorKind, T>
  Descriptor(T value) : kind(std::move(value)) {}  // NOLINT: implicit on purpose, like the variant

  // Writes this descriptor into `bytes` (at least 18 long); bytes it does not name stay as they were.
  void fill(std::span<std::uint8_t> bytes) const;
  // Writes only the Dummy tag 0x10 into byte 3.
  static void fill_dummy(std::span<std::uint8_t> bytes);
  // Reads 18 bytes; an unknown tag reads as Dummy.
  static Descriptor parse(std::span<const std::uint8_t> bytes);

  bool operator==(const Descriptor&) const = default;
};

// Blanking lines, vertical sync offset and pixel clock (10 kHz units) of the reduced-blanking rule,
// shared with the DisplayID writer.
struct ReducedBlanking {
  std::uint32_t vblank = 0;
  std::uint32_t vsync_offset = 0;
  std::uint32_t pixel_clock = 0;
};
ReducedBlanking reduced_blanking(std::uint32_t horz_res, std::uint32_t vert_res, double refresh_rate);

std::string debug(const Descriptor& d);

}  // namespace tessa_edid::blocks::base::descriptor
