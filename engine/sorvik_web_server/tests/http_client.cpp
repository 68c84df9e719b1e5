/*
 * Speaks just enough HTTP over a plain IPv4 socket to send one request and split the answer into
 * status, headers and body. http_request runs the whole exchange: connect_to yields a connected
 * descriptor, read_reply drains it until the peer closes, and the descriptor is closed whether or
 * not the reply could be parsed. Failures come back as strings in std::expected, so a test can
 * also expect a refused connection.
 */
#include "sorvik_web_server/tests/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace sorvik_web_server::testing {

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Equal sizes are required first, so "Allow" cannot match a longer name that begins with it.
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

std::expected<int, std::string> connect_to(std::uint16_t port, std::string_view address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, std::string(address).c_str(), &to.sin_addr);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // The text is taken before close, which may overwrite errno.
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected("connect: " + error);
  }
  return fd;
}

std::expected<HttpReply, std::string> read_reply(int fd) {
  std::string raw;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close, negative an error or the time-out; either way, what arrived so far
    // is still parsed.
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::unexpected("no complete response: " + raw);
  HttpReply reply;
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // "HTTP/1.1 200" is 12 characters, with the code at offset 9.
  if (line.size() < 12) return std::unexpected("bad status line: " + line);
  reply.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // An all-blank value gives npos here, which erases it to empty.
    value.erase(0, value.find_first_not_of(' '));
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  reply.body = raw.substr(head_end + 4);
  return reply;
}

std::expected<HttpReply, std::string> http_request(std::uint16_t port, std::string_view method, std::string_view target,
                                                   std::string_view address) {
  auto fd = connect_to(port, address);
  if (!fd) return std::unexpected(fd.error());
  std::string request;
  request += method;
  request += ' ';
  request += target;
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  ::send(*fd, request.data(), request.size(), MSG_NOSIGNAL);
  auto reply = read_reply(*fd);
  ::close(*fd);
  return reply;
}

}  // namespace sorvik_web_server::testing
