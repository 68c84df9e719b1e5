/*
 * Translates between Mac virtual key codes and HID keyboard usages by table lookup. Both tables
 * are built at compile time from short lists of runs, and both public conversions go through
 * lookUp(), which indexes the table or hands back a value beyond it unchanged. The conversions
 * share one rate limit for their warnings, so a flood in one direction also holds back lines for
 * the other.
 */
#include "app/libs/Keyboard/Common/qx_key_code.h"

#include <fmt/format.h>

#include "sorvik_utils/log.h"

#include <initializer_list>

namespace app::keyboard {
namespace {

using Table = std::array<std::uint8_t, kQXKeyCodeTableSize>;

// `count` entries from `from` on map to `to` on, both sides stepping by one.
struct Run {
  // For example {18, 30, 4} maps 18 to 30, 19 to 31, 20 to 32 and 21 to 33; without a count the
  // run is a single pair.
  std::uint8_t from;
  std::uint8_t to;
  std::uint8_t count = 1;
};

// Entries that no run covers stay 0, and a later run overwrites an earlier one. As the tables are
// constexpr, a run reaching past index 256 fails to compile.
constexpr Table build(std::initializer_list<Run> runs) {
  Table table{};
  for (const Run& run : runs)
    for (std::uint8_t i = 0; i < run.count; ++i) table[run.from + i] = static_cast<std::uint8_t>(run.to + i);
  return table;
}

constexpr Table kMacToHID = build({
    {0, 4},     {1, 22},    {2, 7},     {3, 9},     {4, 11},    {5, 10},    {6, 29},    {7, 27},     {8, 6},
    {9, 25},    {10, 100},  {11, 5},    {12, 20},   {13, 26},   {14, 8},    {15, 21},   {16, 28},    {17, 23},
    {18, 30, 4}, {22, 35},  {23, 34},   {24, 46},   {25, 38},   {26, 36},   {27, 45},   {28, 37},    {29, 39},
    {30, 48},   {31, 18},   {32, 24},   {33, 47},   {34, 12},   {35, 19},   {36, 40},   {37, 15},    {38, 13},
    {39, 52},   {40, 14},   {41, 51},   {42, 49},   {43, 54},   {44, 56},   {45, 17},   {46, 16},    {47, 55},
    {48, 43},   {49, 44},   {50, 53},   {51, 42},   {53, 41},   {55, 227},  {56, 225},  {57, 57},    {58, 226},
    {59, 224},  {60, 229},  {61, 230},  {65, 99},   {67, 85},   {69, 87},   {71, 83},   {75, 84},    {76, 88},
    {78, 86},   {81, 103},  {82, 98},   {83, 89, 7}, {91, 96},  {92, 97},   {93, 137},  {94, 135},   {95, 133},
    {96, 62, 3}, {99, 60},  {100, 65},  {101, 66},  {102, 145}, {103, 68},  {104, 144}, {105, 70},   {107, 71},
    {109, 67},  {110, 101}, {111, 69},  {113, 72, 5}, {118, 61}, {119, 77}, {120, 59},  {121, 78},   {122, 58},
    {123, 80},  {124, 79},  {125, 81},  {126, 82},  {127, 102},
});

// Usage 4 is not listed because its Mac code is 0, the same value as an empty entry, so a caller
// can't tell the two apart by the result. Several usages share a code: 224 and 228 both give 59,
// which kMacToHID turns back into 224 only.
constexpr Table kHIDToMac = build({
    {5, 11},    {6, 8},     {7, 2},     {8, 14},    {9, 3},     {10, 5},    {11, 4},    {12, 34},    {13, 38},
    {14, 40},   {15, 37},   {16, 46},   {17, 45},   {18, 31},   {19, 35},   {20, 12},   {21, 15},    {22, 1},
    {23, 17},   {24, 32},   {25, 9},    {26, 13},   {27, 7},    {28, 16},   {29, 6},    {30, 18, 4}, {34, 23},
    {35, 22},   {36, 26},   {37, 28},   {38, 25},   {39, 29},   {40, 36},   {41, 53},   {42, 51},    {43, 48},
    {44, 49},   {45, 27},   {46, 24},   {47, 33},   {48, 30},   {49, 42},   {50, 42},   {51, 41},    {52, 39},
    {53, 50},   {54, 43},   {55, 47},   {56, 44},   {57, 57},   {58, 122},  {59, 120},  {60, 99},    {61, 118},
    {62, 96, 3}, {65, 100}, {66, 101},  {67, 109},  {68, 103},  {69, 111},  {70, 105},  {71, 107},   {72, 113, 5},
    {77, 119},  {78, 121},  {79, 124},  {80, 123},  {81, 125},  {82, 126},  {83, 71},   {84, 75},    {85, 67},
    {86, 78},   {87, 69},   {88, 76},   {89, 83, 7}, {96, 91},  {97, 92},   {98, 82},   {99, 65},    {100, 10},
    {101, 110}, {102, 127}, {103, 81},  {104, 105}, {105, 107}, {106, 113}, {127, 1},   {128, 3},    {129, 2},
    {133, 95},  {135, 94},  {137, 93},  {144, 104}, {145, 102}, {224, 59},  {225, 56},  {226, 58},   {227, 55},
    {228, 59},  {229, 56},  {230, 58},  {231, 55},
});

std::uint16_t lookUp(const Table& table, std::uint16_t value, const framework::foundation::QXLogSink& sink) {
  if (value < kQXKeyCodeTableSize) return table[value];
  // A tablet's key records carry any usage it likes: the line is limited.
  static sorvik_utils::log::RateLimit unexpected;
  // Tested before the limiter, so the invalid code passes silently and uses up none of the
  // allowance for real warnings.
  if (value == QXInvalidKeyCode) return value;
  // The limiter decides whether a line may be written now; a later admitted line carries the count
  // of those dropped in between.
  if (auto text = unexpected.admitted(
          [&] { return fmt::format("Unexpected keycode '{}' larger than {}", value, kQXKeyCodeTableSize); })) {
    framework::foundation::QXLogWriter(sink).write(framework::foundation::QXLogLevel::Warn, *text);
  }
  return value;
}

}  // namespace

const Table& QXMacToHIDTable() { return kMacToHID; }
const Table& QXHIDToMacTable() { return kHIDToMac; }

std::uint16_t QXHIDUsageFromMacKeyCode(std::uint16_t code, const framework::foundation::QXLogSink& sink) {
  return lookUp(kMacToHID, code, sink);
}

std::uint16_t QXMacKeyCodeFromHIDUsage(std::uint16_t usage, const framework::foundation::QXLogSink& sink) {
  return lookUp(kHIDToMac, usage, sink);
}

}  // namespace app::keyboard
