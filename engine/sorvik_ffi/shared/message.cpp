/*
 * Lets C callers read a message through an opaque handle: the header as a fresh heap copy, the
 * payload as a bare pointer, the text form as a log line. The getters check their arguments and
 * run inside catch_at_boundary, so a failed allocation ends as a result rather than an exception
 * crossing into C. Header copies and the message are freed separately.
 */
#include <new>

#include "sorvik/message.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/shared/session_channels.h"
#include "sorvik_utils/log.h"

static_assert(sizeof(sorvik_message_header_t) == 4 && alignof(sorvik_message_header_t) == 2);

namespace {

// Where an empty payload points: callers may test the address, never read it.
constexpr std::uint8_t kEmptyPayload = 0;

}  // namespace

extern "C" {

using sorvik_ffi_core::catch_at_boundary;
namespace session = sorvik_ffi_shared::session;
namespace args = sorvik_ffi_core::args;

SORVIK_EXPORT SorvikResult sorvik_message_get_header(const sorvik_message_t* message, sorvik_message_header_t** header) {
  return catch_at_boundary(session::kTarget, [&]() -> SorvikResult {
    if (auto bad = args::first_null_logged(session::kTarget, {{message, "message"}, {header, "header"}})) return *bad;
    const auto& h = message->message.header;
    *header = new sorvik_message_header_t{static_cast<std::uint8_t>(h.channel), h.msg_type, h.expected_message_length};
    return sorvik_ffi_core::success();
  });
}

// The pointer is lent, not handed over: the caller must not free it, and no length comes with it.
// An empty payload still yields a non-null address.
SORVIK_EXPORT SorvikResult sorvik_message_get_payload(const sorvik_message_t* message, const uint8_t** bytes) {
  return catch_at_boundary(session::kTarget, [&]() -> SorvikResult {
    if (auto bad = args::first_null_logged(session::kTarget, {{message, "message"}, {bytes, "bytes"}})) return *bad;
    const auto payload = message->message.message_payload_slice();
    *bytes = payload.empty() ? &kEmptyPayload : payload.data();
    return sorvik_ffi_core::success();
  });
}

// Takes only what sorvik_message_get_header allocated; null is fine, as deleting it does nothing.
SORVIK_EXPORT void sorvik_message_header_free(sorvik_message_header_t* header) { delete header; }

SORVIK_EXPORT void sorvik_message_free(sorvik_message_t* message) { delete message; }

SORVIK_EXPORT void sorvik_message_log(const sorvik_message_t* message) {
  if (message == nullptr) {
    sorvik_utils::log::error(session::kTarget, "Invalid message argument");
    return;
  }
  sorvik_utils::log::info(session::kTarget, "{}", message->message.display());
}

}  // extern "C"
