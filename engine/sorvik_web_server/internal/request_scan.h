// How far the bytes received on a connection make up one request: the head (request line and
// headers, ended by an empty line) and, when it names a Content-Length, that many body bytes. A
// pure function over the bytes, so that the connection gate can refuse oversized requests before
// reading or keeping more of them.
#pragma once

#include <cstddef>
#include <string_view>

#include "sorvik_web_server/limits.h"

namespace sorvik_web_server::internal {

enum class RequestScan {
  NeedMore,      // neither complete nor over a limit yet
  Complete,      // the head and its whole Content-Length body (or a chunked body, left to read)
  HeadTooLarge,  // no end of head within max_head_bytes: 431
  BodyTooLarge,  // Content-Length over max_body_bytes: 413
  BadLength,     // a Content-Length that is not one decimal number: 400
};

RequestScan scan_request(std::string_view received, const WebServerLimits& limits);

}  // namespace sorvik_web_server::internal
