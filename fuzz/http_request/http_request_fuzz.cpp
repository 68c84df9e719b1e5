// Input: the bytes sent on one connection (a request asking the server to close follows them).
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
#include <string_view>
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

// The server drops its answers on a connection whose client has ended its sending side, so each
// input is followed by a request that asks it to close; an input that leaves the server waiting
// for more (a body still short of its length) is given up once nothing arrives for this long.
constexpr int kIdleLimitMs = 100;
constexpr std::string_view kClosing = "GET /vitals/index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

void write_file(const fs::path& path, const char* text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  require(file != nullptr, "writing a fixture file");
  std::fputs(text, file);
  std::fclose(file);
}

// One connection: sends `request`, reads the answers until the server closes or falls silent.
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
  std::string answer;
  char buffer[16384];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, kIdleLimitMs) <= 0) break;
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
    server->register_endpoint(std::unique_ptr<WebServerEndpoint>(std::make_unique<FileEndpoint>("/vitals", parent / "root")));
    server->register_endpoint(std::unique_ptr<WebServerEndpoint>(std::make_unique<VitalsAPIEndpoint>("/api")));
    // Endpoints are taken between requests: wait until both serve.
    for (int i = 0; i < 100; ++i) {
      if (exchange(server->port(), "GET /api/vitals.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").starts_with("HTTP/1.1 200") &&
          exchange(server->port(), kClosing).starts_with("HTTP/1.1 200"))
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
  std::string request(reinterpret_cast<const char*>(data), size);
  request += kClosing;
  const std::string answer = exchange(fixture.server->port(), request);
  require(answer.empty() || answer.starts_with("HTTP/1.1 "), "an answer that is not an HTTP response");
  require(answer.find("SECRET-5e1c") == std::string::npos, "a file outside the root was served");
  return 0;
}
