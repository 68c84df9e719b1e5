// Input: the bytes sent on one connection, after which the client's side of it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_web_server/file_endpoint.h"
#include "sorvik_web_server/vitals.h"
#include "sorvik_web_server/web_server.h"

namespace {

namespace fs = std::filesystem;
using namespace sorvik_web_server;
using sorvik_fuzz::require;

// Longer than any answer takes; a connection still open then is a finding (a time-out).
constexpr int kReadLimitMs = 4000;

void write_file(const fs::path& path, const char* text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  require(file != nullptr, "writing a fixture file");
  std::fputs(text, file);
  std::fclose(file);
}

// One connection: sends `request`, ends the sending side, reads the answer until the server closes.
std::string exchange(std::uint16_t port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(fd >= 0, "a client socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  require(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "connecting to the server");
  for (std::size_t pos = 0; pos < request.size();) {
    const ssize_t n = ::send(fd, request.data() + pos, request.size() - pos, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close before reading everything
    pos += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[16384];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    require(::poll(&ready, 1, kReadLimitMs) > 0, "the server neither answers nor closes");
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// A file root beside a file that must never be served; the server is never released (its threads
// outlive the last input).
struct Fixture {
  fs::path parent;
  WebServer* server = nullptr;
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "http_request_fuzz.XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a temporary folder");
    parent = pattern;
    fs::create_directories(parent / "root" / "sub");
    write_file(parent / "secret", "SECRET-5e1c");
    write_file(parent / "root" / "index.html", "<html>index</html>");
    write_file(parent / "root" / "sub" / "app.js", "let x = 1;");
    auto created = WebServer::create(0);
    require(created.has_value(), "the web server starts");
    server = new WebServer(std::move(*created));
    server->register_endpoint(std::make_unique<FileEndpoint>("/vitals", parent / "root"));
    server->register_endpoint(std::make_unique<VitalsAPIEndpoint>("/api"));
    // Endpoints are taken between requests: wait until both serve.
    for (int i = 0; i < 100; ++i) {
      if (exchange(server->port(), "GET /api/vitals.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").starts_with("HTTP/1.1 200") &&
          exchange(server->port(), "GET /vitals/index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").starts_with("HTTP/1.1 200"))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    require(false, "the endpoints never serve");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  static const Fixture fixture;
  const std::string answer = exchange(fixture.server->port(), std::string_view(reinterpret_cast<const char*>(data), size));
  require(answer.empty() || answer.starts_with("HTTP/1.1 "), "an answer that is not an HTTP response");
  require(answer.find("SECRET-5e1c") == std::string::npos, "a file outside the root was served");
  return 0;
}
