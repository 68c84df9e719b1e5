/*
 * Exposes mapped flag bytes as words and prints them, with both text forms going through the one
 * length check in data().
 */
#include "sorvik_image_processing/gpu/mapped_views.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <stdexcept>

namespace sorvik_image_processing::gpu {

TilesData TilesArray::data() const {
  const auto words = platform::metal::as_words(staging_.view());
  if (words.size() < tile_count_) {
    throw std::logic_error(fmt::format("bug: {} tile flags read from a mapped range of {} words", tile_count_, words.size()));
  }
  // The view keeps this array's address, so moving the array leaves array() pointing at the old
  // object.
  return TilesData(words.first(tile_count_), *this);
}

std::string debug_text(const TilesData& data) { return fmt::format("[{}]", fmt::join(data.words(), ", ")); }

std::string debug_text(const TilesArray& array) { return debug_text(array.data()); }

}  // namespace sorvik_image_processing::gpu
