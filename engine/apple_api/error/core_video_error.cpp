/*
 * Sorts a CoreVideo return code into one of four tables and reads the result back as a flat kind
 * or as text. The lookup tries the plain table, then the three nested ones, and otherwise keeps
 * the code as unknown. The flat kind comes from the variant's index, and debug() chooses its
 * wrapper by that kind.
 */
#include "apple_api/error/core_video_error.h"

#include <fmt/core.h>

namespace apple_api {

CoreVideoError CoreVideoError::from(std::int32_t code) {
  if (auto plain = Plain::find(code)) return CoreVideoError(*plain);
  if (auto e = DisplayLinkError::find(code)) return *e;
  if (auto e = BufferError::find(code)) return *e;
  if (auto e = BufferPoolError::find(code)) return *e;
  return unknown(code);
}

CoreVideoError::Kind CoreVideoError::kind() const {
  switch (value_.index()) {
    case 1: return Kind::DisplayLink;
    case 2: return Kind::Buffer;
    case 3: return Kind::BufferPool;
    default: break;
  }
  const auto plain = std::get<Plain>(value_).kind();
  // The cast holds because both enumerations start with the same three names in the same order.
  // The table's Unknown is 3, which would read as DisplayLink here, so it is mapped by hand.
  return plain == Plain::Kind::Unknown ? Kind::Unknown : static_cast<Kind>(plain);
}

std::string CoreVideoError::to_string() const {
  return std::visit([](const auto& e) { return e.to_string(); }, value_);
}

std::string CoreVideoError::debug() const {
  switch (kind()) {
    case Kind::DisplayLink: return fmt::format("DisplayLink({})", std::get<DisplayLinkError>(value_).debug());
    case Kind::Buffer: return fmt::format("Buffer({})", std::get<BufferError>(value_).debug());
    case Kind::BufferPool: return fmt::format("BufferPool({})", std::get<BufferPoolError>(value_).debug());
    default: return std::get<Plain>(value_).debug();
  }
}

}  // namespace apple_api
