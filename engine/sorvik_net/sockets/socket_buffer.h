// Setting and reading a socket's send or receive buffer size on a raw descriptor.
#pragma once

#include <cstddef>
#include <expected>

#include "sorvik_net/io/error.h"

namespace sorvik_net::sockets::socket_buffer {

enum class SocketBufferKind { Send = 0, Receive = 1 };

// Sets the option at socket level as a signed 32-bit value; sizes above 2,147,483,647 are refused
// ("can't cast size to c_int", kind InvalidInput).
std::expected<void, io::IoError> set_buffer_size(int fd, SocketBufferKind kind, std::size_t size);
std::expected<void, io::IoError> set_raw_buffer_size(int fd, int option, std::size_t size);
// What the kernel actually granted (Linux reports twice the usable size it books).
std::expected<std::size_t, io::IoError> buffer_size(int fd, SocketBufferKind kind);

}  // namespace sorvik_net::sockets::socket_buffer
