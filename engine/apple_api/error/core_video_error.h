// CoreVideoError: CoreVideo return codes, with the display-link, buffer and buffer-pool codes in
// nested enumerations. Codes outside every table become CoreVideoError `Unknown`.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "apple_api/error/status_enum.h"

namespace apple_api {

// APPLE_API_STATUS_TRAITS expands each list twice, for the enumerators and for the name table, so
// an entry's position is its tag in both. The four lists must not share a code, because
// CoreVideoError::from stops at the first table that has it.
#define APPLE_API_DISPLAY_LINK_ERRORS(X) \
  X(InvalidDisplay, -6670)               \
  X(DisplayLinkAlreadyRunning, -6671)    \
  X(DisplayLinkNotRunning, -6672)        \
  X(DisplayLinkCallbacksNotSet, -6673)
#define APPLE_API_BUFFER_ERRORS(X)           \
  X(InvalidPixelFormat, -6680)               \
  X(InvalidSize, -6681)                      \
  X(InvalidPixelBufferAttributes, -6682)     \
  X(PixelBufferNotOpenGLCompatible, -6683)   \
  X(PixelBufferNotMetalCompatible, -6684)
#define APPLE_API_BUFFER_POOL_ERRORS(X)      \
  X(WouldExceedAllocationThreshold, -6689)   \
  X(PoolAllocationFailed, -6690)             \
  X(InvalidPoolAttributes, -6691)            \
  X(Retry, -6692)
// Keep this order in step with the first three enumerators of CoreVideoError::Kind, since kind()
// casts from one to the other.
#define APPLE_API_CORE_VIDEO_PLAIN_ERRORS(X) \
  X(InvalidArgument, -6661)                  \
  X(AllocationFailed, -6662)                 \
  X(Unsupported, -6663)

APPLE_API_STATUS_TRAITS(DisplayLinkErrorTraits, APPLE_API_DISPLAY_LINK_ERRORS,
                        "unknown CVReturn passed to DisplayLinkError - ");
APPLE_API_STATUS_TRAITS(BufferErrorTraits, APPLE_API_BUFFER_ERRORS, "unknown CVReturn passed to BufferError - ");
APPLE_API_STATUS_TRAITS(BufferPoolErrorTraits, APPLE_API_BUFFER_POOL_ERRORS,
                        "unknown CVReturn passed to BufferPoolError - ");
APPLE_API_STATUS_TRAITS(CoreVideoPlainErrorTraits, APPLE_API_CORE_VIDEO_PLAIN_ERRORS,
                        "unknown CVReturn passed to CoreVideoError - ");

using DisplayLinkError = StatusEnum<DisplayLinkErrorTraits>;
using BufferError = StatusEnum<BufferErrorTraits>;
using BufferPoolError = StatusEnum<BufferPoolErrorTraits>;

// Holds one of the four enumerations by value and presents them as one flat set of kinds. Equality
// compares which enumeration is held first and then its content, so a nested error never equals a
// plain one.
class CoreVideoError {
 public:
  // tag() is the position in this list: DisplayLink is 3 and Unknown 6. Reordering changes the
  // tags, and moving the first three also breaks the cast in kind().
  enum class Kind : std::uint8_t { InvalidArgument, AllocationFailed, Unsupported, DisplayLink, Buffer, BufferPool, Unknown };

  static CoreVideoError from(std::int32_t code);
  // A nested Unknown is accepted here and still counts as DisplayLink. from() does not produce
  // that state, because find() returns named variants only.
  CoreVideoError(DisplayLinkError e) : value_(e) {}  // NOLINT: implicit, like the nesting variant
  CoreVideoError(BufferError e) : value_(e) {}       // NOLINT
  CoreVideoError(BufferPoolError e) : value_(e) {}   // NOLINT
  static CoreVideoError invalid_argument() { return CoreVideoError(Plain(Plain::Kind::InvalidArgument)); }
  static CoreVideoError allocation_failed() { return CoreVideoError(Plain(Plain::Kind::AllocationFailed)); }
  static CoreVideoError unsupported() { return CoreVideoError(Plain(Plain::Kind::Unsupported)); }
  // The code is kept without a lookup, so unknown(-6661) prints as Unknown(-6661) and differs from
  // invalid_argument(). Use from() to have a code recognised.
  static CoreVideoError unknown(std::int32_t code) { return CoreVideoError(Plain::unknown(code)); }

  Kind kind() const;
  std::size_t tag() const { return static_cast<std::size_t>(kind()); }
  const std::variant<StatusEnum<CoreVideoPlainErrorTraits>, DisplayLinkError, BufferError, BufferPoolError>& value() const {
    return value_;
  }

  // Forwards to the held enumeration, so the nesting does not show: -6680 gives InvalidPixelFormat
  // here but Buffer(InvalidPixelFormat) from debug().
  std::string to_string() const;
  // The variant name, with the nested error's Debug form in parentheses for the nesting variants.
  std::string debug() const;

  friend bool operator==(const CoreVideoError&, const CoreVideoError&) = default;

 private:
  // The three plain variants and `Unknown` share one table.
  using Plain = StatusEnum<CoreVideoPlainErrorTraits>;
  explicit CoreVideoError(Plain plain) : value_(plain) {}

  // kind() switches on the index of the alternative: 0 is the plain table, 1 to 3 the nested ones
  // in this order.
  std::variant<Plain, DisplayLinkError, BufferError, BufferPoolError> value_;
};

}  // namespace apple_api
