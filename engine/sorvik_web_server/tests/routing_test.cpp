/*
 * Checks how a URL is turned into a response, without opening a socket: the routing helpers, the
 * error pages, the header checks and the static WebServer::route are called directly. A request's
 * URL is cut to a key, the key is looked up in a RouteTable, and the endpoint's result becomes
 * either its own response or an error page. Scripted supplies those results, so each outcome of an
 * endpoint can be produced at will.
 */
#include "sorvik_web_server/routing.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sorvik_web_server/tests/body_text.h"
#include "sorvik_web_server/web_server.h"

namespace sorvik_web_server {
namespace {

using test::text;

// The search for the closing slash starts after the first character, whatever that is, so "//"
// gives "/" and "vitals/x" gives "vitals". A query is not treated specially: "/api?x=/1" is cut at
// the slash inside it.
TEST(Routing, KeyIsTheUrlUpToItsSecondSlash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/vitals/app.js", "/vitals"},
      {"/vitals/", "/vitals"},
      {"/vitals", "/vitals"},
      {"/api/vitals.json", "/api"},
      {"/api?x=1", "/api?x=1"},
      {"/api?x=/1", "/api?x="},
      {"/", "/"},
      {"//", "/"},
      {"", ""},
      {"vitals/x", "vitals"},
      {"\xC3\xA9/x", "\xC3\xA9"},  // a first character of two bytes is skipped whole
      {"\xFF/x", "\xFF"},
  };
  for (const auto& [url, key] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(routing::routing_key(url), key);
  }
}

// Removal repeats until the rest no longer starts with the prefix: "/apiapi" loses "/api" once,
// and "api" stays because it lacks the slash. An empty prefix matches everywhere, so it has to
// leave the URL alone rather than repeat without end.
TEST(Routing, EveryLeadingPrefixIsRemoved) {
  EXPECT_EQ(routing::strip_prefix("/api/vitals.json", "/api"), "/vitals.json");
  EXPECT_EQ(routing::strip_prefix("/api/api/vitals.json", "/api"), "/vitals.json");
  EXPECT_EQ(routing::strip_prefix("/api/api", "/api"), "");
  EXPECT_EQ(routing::strip_prefix("/apiapi", "/api"), "api");
  EXPECT_EQ(routing::strip_prefix("/vitals", "/api"), "/vitals");
  EXPECT_EQ(routing::strip_prefix("/x", ""), "/x");
}

// Headers are compared as an ordered list, so Content-Type must come before Allow, and an extra
// header fails the test.
TEST(ErrorPage, BodyContentTypeAndAllow) {
  const Request request{"GET", "/nope", "127.0.0.1:50000"};
  const std::tuple<std::uint16_t, std::string_view, bool> cases[] = {
      {400, "Error: 400 - Bad Request", true},
      {404, "Error: 404 - Not Found", false},
      {500, "Error: 500 - Internal Server Error", false},
  };
  for (const auto& [status, body, allow] : cases) {
    SCOPED_TRACE(status);
    const Response page = WebServer::error_response(request, status);
    EXPECT_EQ(page.status, status);
    EXPECT_EQ(text(page.body), body);
    std::vector<Header> expected = {{"Content-Type", "text/plain; charset=UTF-8"}};
    if (allow) expected.push_back({"Allow", "GET"});
    EXPECT_EQ(page.headers, expected);
  }
}

// Spaces and tabs are accepted inside a value, but a line break would start a new header line on
// the wire, so it throws.
TEST(Headers, InvalidNamesAndValuesFailHard) {
  EXPECT_EQ(header("X-Ok", "v a\tl"), (Header{"X-Ok", "v a\tl"}));
  EXPECT_THROW(header("", "v"), std::logic_error);
  EXPECT_THROW(header("Bad Name", "v"), std::logic_error);
  EXPECT_THROW(header("X:", "v"), std::logic_error);
  EXPECT_THROW(header("X", "a\r\nInjected: 1"), std::logic_error);
}

TEST(Errors, Texts) {
  EXPECT_EQ(WebServerError::io(IoError::from_errno(ENOENT)).to_string(), "IoError: No such file or directory (os error 2)");
  EXPECT_EQ(WebServerError::bind().to_string(), "Error binding to port");
  EXPECT_EQ(WebServerError::access_denied().to_string(), "Access denied to requests resource");
}

// Answers every request with the result it was made with.
class Scripted final : public WebServerEndpoint {
 public:
  Scripted(std::string prefix, std::expected<Response, WebServerError> result)
      : prefix_(std::move(prefix)), result_(std::move(result)) {}
  std::string endpoint() const override { return prefix_; }
  // The stored result is copied out, so one instance can answer repeatedly.
  std::expected<Response, WebServerError> handle_request(const Request&) override { return result_; }

 private:
  std::string prefix_;
  std::expected<Response, WebServerError> result_;
};

// A missing file and denied access both give 404, so the client cannot tell them apart; other I/O
// errors give 400 with Allow, and a bind error gives 500.
TEST(Route, EndpointResultsBecomeResponsesOrErrorPages) {
  Response teapot{418, {{"X-Kind", "tea"}}, {'o', 'k'}};
  struct Case {
    std::string name;
    std::expected<Response, WebServerError> result;
    std::uint16_t status;
    bool allow_get;
  };
  const Case cases[] = {
      {"a response is sent unchanged", teapot, 418, false},
      {"a missing file", std::unexpected(WebServerError::io(IoError::from_errno(ENOENT))), 404, false},
      {"a permission error", std::unexpected(WebServerError::io(IoError::from_errno(EACCES))), 400, true},
      {"a folder", std::unexpected(WebServerError::io(IoError::from_errno(EISDIR))), 400, true},
      {"a bind error", std::unexpected(WebServerError::bind()), 500, false},
      {"access denied", std::unexpected(WebServerError::access_denied()), 404, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouteTable routes;
    // "/x/y" has the key "/x", so the lookup finds this entry.
    routes["/x"] = std::make_unique<Scripted>("/x", c.result);
    const Response response = WebServer::route(routes, Request{"GET", "/x/y", "127.0.0.1:1"});
    EXPECT_EQ(response.status, c.status);
    bool allow = false;
    for (const auto& h : response.headers) allow |= h == Header{"Allow", "GET"};
    EXPECT_EQ(allow, c.allow_get);
    // Only the teapot row holds a response; the others hold errors, whose page headers are covered
    // above.
    if (c.result) {
      EXPECT_EQ(response.headers, teapot.headers);
    }
  }
}

// The key must equal a table entry exactly: "/vitalsx" is its own key, and "vitals" lacks the
// slash. The POST afterwards shows that the method plays no part in the choice.
TEST(Route, UrlsThatReachNoEndpoint) {
  RouteTable routes;
  routes["/vitals"] = std::make_unique<Scripted>("/vitals", Response{200, {}, {}});
  for (std::string_view url : {"", "/vitalsx", "\xC3\xA9vitals", "\xC3\xA9/vitals", "/api", "vitals"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(WebServer::route(routes, Request{"GET", std::string(url), "127.0.0.1:1"}).status, 404);
  }
  EXPECT_EQ(WebServer::route(routes, Request{"POST", "/vitals/x", "127.0.0.1:1"}).status, 200);
  RouteTable empty;
  EXPECT_EQ(WebServer::route(empty, Request{"GET", "/vitals", "127.0.0.1:1"}).status, 404);
}

}  // namespace
}  // namespace sorvik_web_server
