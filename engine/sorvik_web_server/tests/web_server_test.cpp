// The server over real loopback HTTP: routing, error pages, registration between requests, and
// its lifecycle.
#include "sorvik_web_server/web_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "sorvik_utils/log.h"
#include "tests/support/process_threads.h"
#include "sorvik_web_server/tests/http_client.h"

namespace sorvik_web_server {
namespace {

using testing::http_request;
using namespace std::chrono_literals;

// Answers with its tag and the URL it saw.
class Echo final : public WebServerEndpoint {
 public:
  Echo(std::string prefix, std::string tag) : prefix_(std::move(prefix)), tag_(std::move(tag)) {}
  std::string endpoint() const override { return prefix_; }
  // The body repeats the method and URL as received, for example "files GET /vitals/x", so a test
  // sees both which endpoint answered and that the prefix was not stripped on the way.
  std::expected<Response, WebServerError> handle_request(const Request& request) override {
    const std::string body = tag_ + " " + request.method + " " + request.url;
    return Response{200, {header("X-Endpoint", tag_)}, {body.begin(), body.end()}};
  }

 private:
  std::string prefix_;
  std::string tag_;
};

class Failing final : public WebServerEndpoint {
 public:
  std::string endpoint() const override { return "/locked"; }
  std::expected<Response, WebServerError> handle_request(const Request&) override {
    // EACCES is an I/O error other than a missing file, which is the case the server maps to 400
    // instead of 404.
    return std::unexpected(WebServerError::io(IoError::from_errno(EACCES)));
  }
};

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide;
    // port() reports the one chosen.
    auto created = WebServer::create(0);
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    server_.emplace(std::move(*created));
  }
  void TearDown() override {
    // The optional is empty when SetUp failed. stop is called on an rvalue, so the server counts
    // as used up afterwards.
    if (server_) std::move(*server_).stop();
  }
  std::uint16_t port() const { return server_->port(); }

  // Registration is taken between requests; one request afterwards makes sure it has been.
  void settle() { (void)http_request(port(), "GET", "/settle"); }

  std::optional<WebServer> server_;
};

TEST_F(Server, BeforeAnyEndpointEveryRequestGetsTheNotFoundPage) {
  auto reply = http_request(port(), "GET", "/vitals");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, "Error: 404 - Not Found");
  EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=UTF-8");
  // Compared with nullopt, because an empty Allow header would differ from an absent one.
  EXPECT_EQ(reply->header("Allow"), std::nullopt);
}

// A caller that registered and then asks at once (a status page read as soon as the server says
// it listens) finds the endpoint, each time.
TEST_F(Server, ARequestRightAfterARegistrationIsServedByIt) {
  // Each round uses a new prefix, so an earlier registration cannot answer for a later one. There
  // is no settle() here, since the first request after registering is the very thing under test.
  for (int i = 0; i < 5; ++i) {
    const std::string prefix = "/e" + std::to_string(i);
    server_->register_endpoint(Echo(prefix, "tag"));
    auto reply = http_request(port(), "GET", prefix + "/x");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, 200) << prefix;
  }
}

TEST_F(Server, RoutesByTheFirstPathSegmentForEveryMethod) {
  server_->register_endpoint(Echo("/vitals", "files"));
  server_->register_endpoint(Echo("/api", "api"));
  settle();
  struct Case {
    std::string_view method, target;
    int status;
    std::string_view body;
  };
  // The key runs to the second slash, query included: "/vitals/a%20b?q=1" is cut to "/vitals" and
  // found, while "/api?x=1" has no second slash and stays whole, so it misses "/api". The echoed
  // URLs also show that escapes and queries reach the endpoint undecoded.
  const Case cases[] = {
      {"GET", "/vitals", 200, "files GET /vitals"},
      {"GET", "/vitals/", 200, "files GET /vitals/"},
      {"GET", "/vitals/x", 200, "files GET /vitals/x"},
      {"GET", "/vitals/a%20b?q=1", 200, "files GET /vitals/a%20b?q=1"},
      {"POST", "/vitals/x", 200, "files POST /vitals/x"},
      {"PUT", "/api/vitals.json", 200, "api PUT /api/vitals.json"},
      {"DELETE", "/api/x", 200, "api DELETE /api/x"},
      {"GET", "/vitalsx", 404, "Error: 404 - Not Found"},
      {"GET", "/api?x=1", 404, "Error: 404 - Not Found"},
      {"GET", "/", 404, "Error: 404 - Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    auto reply = http_request(port(), c.method, c.target);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
  }
}

// A reply is required for each target, so dropping the connection would fail too. Which refusal
// status comes back is left open; the last request shows that the server still serves.
TEST_F(Server, OddRequestTargetsLeaveTheServerRunning) {
  server_->register_endpoint(Echo("/vitals", "files"));
  settle();
  for (std::string_view target : {"\xC3\xA9/vitals", "*", "vitals"}) {
    SCOPED_TRACE(target);
    auto reply = http_request(port(), "GET", target);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_NE(reply->status, 200);
  }
  auto after = http_request(port(), "GET", "/vitals/ok");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 200);
}

// Both registrations are queued before the request, so the result also depends on their being
// taken in order.
TEST_F(Server, ASecondEndpointUnderThePrefixReplacesTheFirst) {
  server_->register_endpoint(Echo("/vitals", "first"));
  server_->register_endpoint(Echo("/vitals", "second"));
  settle();
  auto reply = http_request(port(), "GET", "/vitals/x");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->header("X-Endpoint"), "second");
}

// Covers over the wire what the routing tests check directly: the endpoint returns only an error,
// and the server builds the page with its headers.
TEST_F(Server, AnEndpointIoErrorOtherThanNotFoundIsABadRequest) {
  server_->register_endpoint(Failing());
  settle();
  auto reply = http_request(port(), "GET", "/locked/file");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, "Error: 400 - Bad Request");
  EXPECT_EQ(reply->header("Allow"), "GET");
  EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=UTF-8");
}

TEST_F(Server, ListensOnLoopbackOnly) {
  // 127.0.0.2 is this machine too, but not the address the server is bound to.
  auto other = http_request(port(), "GET", "/vitals", "127.0.0.2");
  ASSERT_FALSE(other.has_value());
  // The prefix shows that the connection itself failed; a server that accepted and then stayed
  // silent would give "no complete response" instead.
  EXPECT_TRUE(other.error().starts_with("connect: ")) << other.error();
}

// The server's thread looked for commands every 500 ms; now a request or a command wakes it.
TEST_F(Server, AtRestTheThreadSleepsUntilARequestOrACommand) {
  using test_support::voluntarySwitchesOfThreadsNamed;
  // Lets the start-up work finish first, so its wake-ups are not counted below.
  settle();
  const long before = voluntarySwitchesOfThreadsNamed("WebServer");
  std::this_thread::sleep_for(2s);
  // A thread that blocks makes a voluntary switch, so waking every 500 ms would add about four in
  // these 2 s. One is allowed, since the thread may still be going back to sleep after the
  // settling request.
  EXPECT_LE(voluntarySwitchesOfThreadsNamed("WebServer") - before, 1) << "woken at rest";
  // A registration at rest is taken before the next request.
  server_->register_endpoint(Echo("/later", "tag"));
  auto reply = http_request(port(), "GET", "/later/x");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
}

TEST_F(Server, StopOnAnIdleServerEndsItsThread) {
  // Capture has to begin before stop, or the line logged while stopping would be missed.
  sorvik_utils::log::ScopedCapture capture;
  std::move(*server_).stop();
  server_.reset();
  EXPECT_EQ(capture.count("Stopping web server"), 1u);
  auto refused = http_request(port(), "GET", "/vitals");
  EXPECT_FALSE(refused.has_value());
}

// No stop is called here: destroying the handle drops its end of the channel, and the thread must
// notice that by itself.
TEST(ServerLifecycle, ReleasingTheHandleEndsTheThreadAtItsNextPass) {
  sorvik_utils::log::ScopedCapture capture;
  // Kept outside the scope, because the port is still needed once the handle is gone.
  std::uint16_t port = 0;
  {
    auto server = WebServer::create(0);
    ASSERT_TRUE(server.has_value());
    port = server->port();
  }
  const std::string line = "Channel disconnected, we lost our owning thread, shutting down";
  // Polls for at most 60 times 50 ms, about 3 s, and leaves as soon as the line appears. The exact
  // count afterwards also catches a line logged twice.
  for (int i = 0; i < 60 && capture.count(line) == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(capture.count(line), 1u);
  // The log line can come before the socket is closed, so the port gets its own wait; the loop
  // ends at the first request that fails.
  for (int i = 0; i < 60 && http_request(port, "GET", "/").has_value(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(http_request(port, "GET", "/").has_value()) << "the listening socket closes with the thread";
}

TEST(ServerLifecycle, RegisteringWithTheThreadGoneIsLogged) {
  auto server = WebServer::create(0);
  ASSERT_TRUE(server.has_value());
  // A second handle's stop ends the thread; the first still holds the channel.
  WebServer moved = std::move(*server);
  sorvik_utils::log::ScopedCapture capture;
  std::move(moved).stop();
  WebServer& gone = moved;  // stop released its sender; registering finds no thread
  gone.register_endpoint(Echo("/vitals", "late"));
  bool logged = false;
  for (const auto& record : capture.records()) {
    // Only the start of the message is compared, so the text after it may vary.
    logged |= record.message.starts_with("Failed to register endpoint, web server crashed? ");
  }
  EXPECT_TRUE(logged);
}

// A plain socket takes a port first, and the server is then asked for that same one. The holder
// binds to port 0 and reads the chosen number back with getsockname, which avoids a fixed port
// that might already be busy.
TEST(ServerLifecycle, APortInUseIsABindError) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // getsockname reads this as the buffer size and writes back the length used, so it must be set
  // beforehand.
  socklen_t len = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &len);
  sorvik_utils::log::ScopedCapture capture;
  // The address holds the port in network byte order, while create takes it in host order.
  auto server = WebServer::create(ntohs(address.sin_port));
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().to_string(), "Error binding to port");
  bool logged = false;
  // The caller gets only the short bind error; the log must carry a line about the failure as
  // well.
  for (const auto& record : capture.records()) logged |= record.message.starts_with("Error creating server: ");
  EXPECT_TRUE(logged);
  ::close(holder);
}

}  // namespace
}  // namespace sorvik_web_server
