// What one client may take of the server over real loopback HTTP: the port is this server's
// alone, heads and bodies are capped, slow and silent clients are answered at their deadline and
// hold nobody else up, and a connection beyond the limit makes room for itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "sorvik_utils/log.h"
#include "sorvik_web_server/tests/http_client.h"
#include "sorvik_web_server/web_server.h"

namespace sorvik_web_server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::connect_to;
using testing::http_request;
using testing::read_reply;

class Ok final : public WebServerEndpoint {
 public:
  std::string endpoint() const override { return "/ok"; }
  std::expected<Response, WebServerError> handle_request(const Request&) override { return Response{200, {}, {'o', 'k'}}; }
};

// Short deadlines, so that the slow clients' fate shows within a test's time.
WebServerLimits test_limits() {
  WebServerLimits limits;
  limits.read_deadline = 1500ms;
  limits.write_deadline = 1500ms;
  limits.max_body_bytes = 1024;
  return limits;
}

class Limits : public ::testing::Test {
 protected:
  void start(const WebServerLimits& limits = test_limits()) {
    auto created = WebServer::create(0, limits);
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    server_.emplace(std::move(*created));
    server_->register_endpoint(Ok());
    (void)http_request(port(), "GET", "/settle");  // registration is taken after a request
    ASSERT_EQ(http_request(port(), "GET", "/ok").value_or(testing::HttpReply{}).status, 200);
  }
  void TearDown() override {
    if (server_) std::move(*server_).stop();
  }
  std::uint16_t port() const { return server_->port(); }

  std::optional<WebServer> server_;
};

struct Socket {
  int fd = -1;
  explicit Socket(std::uint16_t port) : fd(connect_to(port).value_or(-1)) {}
  Socket(Socket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  bool send(std::string_view bytes) const {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Whether the server has answered (or closed) yet, without waiting.
  bool answered() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
};

TEST_F(Limits, ASecondServerOnThePortFailsWithAClearLine) {
  start();
  sorvik_utils::log::ScopedCapture capture;
  auto second = WebServer::create(port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().to_string(), "Error binding to port");
  EXPECT_EQ(capture.count(fmt::format("Error creating server: 127.0.0.1:{} is already in use (is another copy running?): "
                                      "Address already in use",
                                      port())),
            1u);
  // Not even a listener that asks to share the port gets it.
  const int sharer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ASSERT_EQ(::setsockopt(sharer, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes), 0);
  ASSERT_EQ(::setsockopt(sharer, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int bound = ::bind(sharer, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  EXPECT_NE(bound, 0);
  EXPECT_EQ(error, EADDRINUSE);
  ::close(sharer);
  EXPECT_EQ(http_request(port(), "GET", "/ok")->status, 200);
}

// Resident memory of this process, in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(Limits, OverlongHeadsAndBodiesAreRefusedWithoutBeingKept) {
  start();
  const auto before = resident_bytes();
  {
    // Header lines until the server answers: it reads no more than its cap.
    Socket client(port());
    ASSERT_TRUE(client.send("GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    std::size_t sent = 0;
    while (!client.answered() && sent < 64 * 1024 * 1024 && client.send(line)) sent += line.size();
    auto reply = read_reply(client.fd);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, 431);
    EXPECT_EQ(reply->body, "Error: 431 - Request Header Fields Too Large");
  }
  EXPECT_LT(resident_bytes(), before + 8 * 1024 * 1024) << "the refused head was kept";
  {
    // A request line alone over the cap.
    Socket client(port());
    ASSERT_TRUE(client.send("GET /ok?" + std::string(20 * 1024, 'q') + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(read_reply(client.fd).value_or(testing::HttpReply{}).status, 431);
  }
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"POST /ok HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", 413},
      {"POST /ok HTTP/1.1\r\ncontent-length: 99999999999\r\n\r\n", 413},
      {"POST /ok HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400},
      {"POST /ok HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
      {"POST /ok HTTP/1.1\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'b'), 200},
      {"GET /ok HTTP/1.1\r\nContent-Length:  3 \r\n\r\nabc", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    Socket client(port());
    ASSERT_TRUE(client.send(c.request));
    EXPECT_EQ(read_reply(client.fd).value_or(testing::HttpReply{}).status, c.status);
  }
}

TEST_F(Limits, DribblingAndSilentClientsHoldNobodyUpAndAreAnsweredAtTheirDeadline) {
  start();
  std::vector<Socket> dribblers, silent;
  for (int i = 0; i < 20; ++i) dribblers.emplace_back(port());
  for (int i = 0; i < 8; ++i) silent.emplace_back(port());
  const auto opened = Clock::now();
  std::atomic<bool> stop = false;
  // A byte each every 20 ms, until just before their deadline (bytes arriving after the answer
  // would make the server's close a reset, and could cost the client its answer).
  std::thread dribble([&] {
    const std::string head = "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4096, 's');
    const auto until = opened + test_limits().read_deadline - 200ms;
    for (std::size_t at = 0; at < head.size() && !stop && Clock::now() < until; ++at) {
      for (const auto& d : dribblers) (void)d.send(head.substr(at, 1));
      std::this_thread::sleep_for(20ms);
    }
  });
  for (int i = 0; i < 5; ++i) {
    const auto asked = Clock::now();
    auto reply = http_request(port(), "GET", "/ok");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_LT(Clock::now() - asked, test_limits().read_deadline) << "request " << i << " waited for the slow ones";
  }
  for (const auto* group : {&dribblers, &silent}) {
    for (const auto& client : *group) {
      auto reply = read_reply(client.fd);
      ASSERT_TRUE(reply.has_value()) << reply.error();
      EXPECT_EQ(reply->status, 408);
    }
  }
  EXPECT_GE(Clock::now() - opened, test_limits().read_deadline) << "answered before their deadline";
  stop = true;
  dribble.join();
}

TEST_F(Limits, ANewConnectionBeyondTheLimitTakesTheOldestWaitingOnesPlace) {
  auto limits = test_limits();
  limits.max_connections = 4;
  limits.read_deadline = 10s;  // the silent ones would hold their places for the whole test
  start(limits);
  std::vector<Socket> silent;
  for (int i = 0; i < 12; ++i) silent.emplace_back(port());
  const auto asked = Clock::now();
  auto reply = http_request(port(), "GET", "/ok");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_LT(Clock::now() - asked, 2s);
  // The oldest were closed to make room, unanswered.
  char byte;
  EXPECT_EQ(::recv(silent.front().fd, &byte, 1, 0), 0);
}

}  // namespace
}  // namespace sorvik_web_server
