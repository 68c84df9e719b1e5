// CoreMediaError: one of four nested CoreMedia enumerations. Only FormatDescriptionError is built
// from a status code; the other three name CoreMedia's codes but nothing converts codes into them,
// so their tables carry no codes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "apple_api/error/status_enum.h"

namespace apple_api {

// Rows of X(name, code), expanded by whatever macro is passed in as X. The zeros are fillers,
// shared by all rows, so a row here can't be told from another by its code.
#define APPLE_API_BLOCK_BUFFER_ERRORS(X) \
  X(StructureAllocationFailedErr, 0)     \
  X(BlockAllocationFailedErr, 0)         \
  X(BadCustomBlockSourceErr, 0)          \
  X(BadOffsetParameterErr, 0)            \
  X(BadLengthParameterErr, 0)            \
  X(BadPointerParameterErr, 0)           \
  X(EmptyBBufErr, 0)                     \
  X(UnallocatedBlockErr, 0)              \
  X(InsufficientSpaceErr, 0)
// AllocationFailed and RequiredParameterMissing also appear in the buffer queue list; the separate
// traits types keep the equal names apart.
#define APPLE_API_SAMPLE_BUFFER_ERRORS(X) \
  X(AllocationFailed, 0)                  \
  X(RequiredParameterMissing, 0)          \
  X(AlreadyHasDataBuffer, 0)              \
  X(BufferNotReady, 0)                    \
  X(SampleIndexOutOfRange, 0)             \
  X(BufferHasNoSampleSizes, 0)            \
  X(BufferHasNoSampleTimingInfo, 0)       \
  X(ArrayTooSmall, 0)                     \
  X(InvalidEntryCount, 0)                 \
  X(CannotSubdivide, 0)                   \
  X(SampleTimingInfoInvalid, 0)           \
  X(InvalidMediaTypeForOperation, 0)      \
  X(InvalidSampleData, 0)                 \
  X(InvalidMediaFormat, 0)                \
  X(Invalidated, 0)                       \
  X(DataFailed, 0)                        \
  X(DataCanceled, 0)
#define APPLE_API_BUFFER_QUEUE_ERRORS(X)     \
  X(AllocationFailed, 0)                     \
  X(RequiredParameterMissing, 0)             \
  X(InvalidCMBufferCallbacksStruct, 0)       \
  X(EnqueueAfterEndOfData, 0)                \
  X(QueueIsFull, 0)                          \
  X(BadTriggerDuration, 0)                   \
  X(CannotModifyQueueFromTriggerCallback, 0) \
  X(InvalidTriggerCondition, 0)              \
  X(InvalidTriggerToken, 0)                  \
  X(InvalidBuffer, 0)
// The codes here are real and distinct, from -12710 to -12719, but the rows don't follow numeric
// order: -12718 (ValueNotAvailable) comes third. A row's position therefore can't be worked out
// from its code.
#define APPLE_API_FORMAT_DESCRIPTION_ERRORS(X)      \
  X(InvalidParameter, -12710)                       \
  X(AllocationFailed, -12711)                       \
  X(ValueNotAvailable, -12718)                      \
  X(BridgeInvalidParameter, -12712)                 \
  X(BridgeAllocationFailed, -12713)                 \
  X(BridgeInvalidSerializedSampleDescription, -12714) \
  X(BridgeInvalidFormatDescription, -12715)         \
  X(BridgeIncompatibleFormatDescription, -12716)    \
  X(BridgeUnsupportedSampleDescriptionFlavor, -12717) \
  X(BridgeInvalidSlice, -12719)

// Each list gets its own traits type and its own text for an unknown status. Distinct traits make
// the four StatusEnum aliases distinct types, which the constructor overloads and the variant
// conversions below depend on.
APPLE_API_STATUS_TRAITS(BlockBufferErrorTraits, APPLE_API_BLOCK_BUFFER_ERRORS,
                        "unknown OSStatus passed to BlockBufferError - ");
APPLE_API_STATUS_TRAITS(SampleBufferErrorTraits, APPLE_API_SAMPLE_BUFFER_ERRORS,
                        "unknown OSStatus passed to SampleBufferError - ");
APPLE_API_STATUS_TRAITS(BufferQueueErrorTraits, APPLE_API_BUFFER_QUEUE_ERRORS,
                        "unknown OSStatus passed to BufferQueueError - ");
APPLE_API_STATUS_TRAITS(FormatDescriptionErrorTraits, APPLE_API_FORMAT_DESCRIPTION_ERRORS,
                        "unknown OSStatus passed to FormatDescriptionError - ");

using BlockBufferError = StatusEnum<BlockBufferErrorTraits>;
using SampleBufferError = StatusEnum<SampleBufferErrorTraits>;
using BufferQueueError = StatusEnum<BufferQueueErrorTraits>;
// Built from the status of format-description creation with `FormatDescriptionError::from`.
using FormatDescriptionError = StatusEnum<FormatDescriptionErrorTraits>;

// Tags: 0 BlockBuffer, 1 BufferQueue, 2 FormatDescription, 3 SampleBuffer (the variant index).
class CoreMediaError {
 public:
  using Value = std::variant<BlockBufferError, BufferQueueError, FormatDescriptionError, SampleBufferError>;

  // Takes an already built variant and keeps its active alternative, and so its tag.
  CoreMediaError(Value value) : value_(value) {}  // NOLINT: implicit, like the nesting variant
  // The four overloads below let a nested error convert implicitly in one step. Through Value
  // alone it would take two user-defined conversions, which C++ doesn't chain in an implicit
  // conversion.
  CoreMediaError(BlockBufferError e) : value_(e) {}  // NOLINT
  CoreMediaError(BufferQueueError e) : value_(e) {}  // NOLINT
  CoreMediaError(FormatDescriptionError e) : value_(e) {}  // NOLINT
  CoreMediaError(SampleBufferError e) : value_(e) {}  // NOLINT

  // An error built from a FormatDescriptionError gives 2. The debug text uses this number to look
  // up its name.
  std::size_t tag() const { return value_.index(); }
  // Refers into this object, so the reference must not outlive it.
  const Value& value() const { return value_; }

  // The nested error's Display.
  std::string to_string() const;
  // "BlockBuffer(...)", "BufferQueue(...)", "FormatDescription(...)", "SampleBuffer(...)".
  std::string debug() const;

  // Variants compare their index before their content, so AllocationFailed from a sample buffer
  // never equals AllocationFailed from a buffer queue.
  friend bool operator==(const CoreMediaError&, const CoreMediaError&) = default;

 private:
  // The active alternative alone records which enumeration the error came from; there is no
  // separate tag to keep in step.
  Value value_;
};

}  // namespace apple_api
