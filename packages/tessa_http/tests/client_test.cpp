// The client against a cpp-httplib server on 127.0.0.1: what goes out, what comes back, and what
// is refused before anything is sent.
#include "tessa_http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "tessa_http/tests/local_server.h"
#include "tessa_http/url.h"

namespace tessa_http {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;

// Serves a small set of routes on loopback and records what the last POST carried, so tests can
// check the request as the server saw it.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = local_.server();
    s.Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    s.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
    });
    s.Get("/fail", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    // The relative target makes the client depend on libcurl resolving it against the current URL.
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/text"); });
    s.Get("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(local_.port()) + "/text");
    });
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++posts_;
      last_body_ = req.body;
      last_auth_ = req.get_header_value("Authorization");
      last_type_ = req.get_header_value("Content-Type");
      has_expect_ = req.has_header("Expect");
      res.set_content("ok", "text/plain");
    });
    local_.start();
  }

  LocalServer local_;
  std::atomic<int> posts_{0};
  std::string last_body_, last_auth_, last_type_;
  bool has_expect_ = false;
};

TEST_F(ClientTest, GetsTheBodyAndFollowsARedirectOnTheSameHost) {
  const Client client;
  for (const char* path : {"/text", "/moved"}) {
    SCOPED_TRACE(path);
    const auto r = client.get(local_.base_url() + path);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
  }
}

TEST_F(ClientTest, PostsBodyAndHeadersAsGiven) {
  const Client client;
  const std::string body(5000, 'b');  // large enough that libcurl would otherwise ask to continue
  const Header headers[] = {{"Authorization", "Basic abc="}, {"Content-Type", "application/json"}};
  const auto r = client.post(local_.base_url() + "/echo", headers, body);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(last_body_, body);
  EXPECT_EQ(last_auth_, "Basic abc=");
  EXPECT_EQ(last_type_, "application/json");
  // Holds only because perform adds an empty "Expect:" entry, which tells libcurl to leave that
  // header out.
  EXPECT_FALSE(has_expect_);
}

TEST_F(ClientTest, FailuresSayWhatHappened) {
  Options small;
  // A small cap lets one byte decide: 101 bytes must fail in the table below, while exactly 100
  // must pass after it.
  small.max_body_bytes = 100;
  const Client client(small);
  struct Case {
    std::string url;
    Error::Kind kind;
    std::string text_part;
  };
  // Each row pairs a URL with the error kind and a fragment of its text. The last row relies on
  // nothing listening on port 1, so the connection itself fails.
  const std::vector<Case> cases = {
      {local_.base_url() + "/fail", Error::Kind::Status, "status 500"},
      {local_.base_url() + "/sized?n=101", Error::Kind::BodyTooLarge, "exceeds 100 bytes"},
      {local_.base_url() + "/elsewhere", Error::Kind::Refused, "another host"},
      {"http://127.0.0.1:1/none", Error::Kind::Transport, "connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto r = client.get(c.url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_NE(r.error().text.find(c.text_part), std::string::npos) << r.error().text;
  }
  const auto at_cap = client.get(local_.base_url() + "/sized?n=100");
  ASSERT_TRUE(at_cap) << at_cap.error().text;
  EXPECT_EQ(at_cap->body.size(), 100u);
  // The status travels in the error as well as in its text, so callers need not parse the message.
  EXPECT_EQ(client.get(local_.base_url() + "/fail").error().status, 500);
}

TEST_F(ClientTest, RefusesPlainHttpBeyondLoopbackAndOtherSchemesUnsent) {
  const Client client;
  // Covers plain http to an outside address and name, other schemes even with a loopback or local
  // target, a URL without a scheme, and an empty one.
  for (const char* url : {"http://192.0.2.1/echo", "http://example.com/echo", "ftp://127.0.0.1/echo", "file:///etc/passwd",
                          "127.0.0.1/echo", ""}) {
    SCOPED_TRACE(url);
    const auto r = client.post(url, {}, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::Refused) << r.error().text;
  }
  // The echo route counts its calls, so zero shows that none of these requests reached it.
  EXPECT_EQ(posts_.load(), 0);
}

TEST(HttpUrl, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  for (const auto& c : {Case{"127.0.0.1", true}, Case{"127.1.2.3", true}, Case{"::1", true}, Case{"localhost", true},
                        Case{"128.0.0.1", false}, Case{"::2", false}, Case{"localhost.example.com", false},
                        Case{"10.0.0.1", false}}) {
    EXPECT_EQ(url::is_loopback_host(c.host), c.loopback) << c.host;
  }
  // The parsed host loses its brackets, giving the bare form "::1" that is_loopback_host accepts.
  EXPECT_EQ(url::parse("http://[::1]:8080/x")->host, "::1");
  EXPECT_EQ(url::refusal("http://[::1]:8080/x"), "");
  // An upper-case scheme must be allowed just like "https".
  EXPECT_EQ(url::refusal("HTTPS://Example.COM/x"), "");
}

// The kernel completes the TCP handshake from the listener's backlog, so connecting succeeds and
// the wait is for an answer that never comes. That leaves the total time-out, not the connect one,
// to end the request.
TEST(HttpClientTimeouts, ASilentServerEndsTheRequestAtTheTotalTimeout) {
  testing::SilentListener silent;
  Options quick;
  quick.total_timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto r = Client(quick).get(silent.base_url() + "/x");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Transport);
  // The word comes from libcurl's general text for a time-out, which transport_error puts first.
  EXPECT_NE(r.error().text.find("Timeout"), std::string::npos) << r.error().text;
  // Generous for a slow machine, yet well below the default limits of 10 s and 30 s, so a
  // total_timeout that was ignored would show.
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace tessa_http
