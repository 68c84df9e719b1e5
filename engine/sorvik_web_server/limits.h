// `WebServerLimits`: what one HTTP client may take of the status server. The server is local, but
// any program of any user on the machine can connect, so no client may hold it or grow it.
#pragma once

#include <chrono>
#include <cstddef>

namespace sorvik_web_server {

struct WebServerLimits {
  std::size_t max_head_bytes = 16 * 1024;  // request line and headers; larger: 431
  std::size_t max_body_bytes = 64 * 1024;  // larger: 413
  // The whole request, from its connection's acceptance: a client that takes longer gets 408.
  std::chrono::milliseconds read_deadline{5000};
  // The whole answer, from its first byte; a client that reads no faster is dropped.
  std::chrono::milliseconds write_deadline{5000};
  // Connections open at once. A new one beyond it takes the place of the oldest still sending its
  // request, so silent clients cannot keep others out.
  std::size_t max_connections = 32;
  // Requests being answered at once (each waits for the web server thread in turn).
  std::size_t workers = 4;
};

}  // namespace sorvik_web_server
