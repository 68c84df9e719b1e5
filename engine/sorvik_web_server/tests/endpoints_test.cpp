/*
 * Tests the vitals and file endpoints, mostly by calling handle_request directly and in two tests
 * through a running WebServer as well. The direct calls check which kind of WebServerError comes
 * back, and the HTTP requests check what status, headers and body a client sees for it. The file
 * tests share a fixture that builds a small folder of pages. JSON is compared as exact text, so
 * the order of the fields and the form of the numbers are fixed here too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_web_server/tests/body_text.h"
#include "sorvik_web_server/file_endpoint.h"
#include "sorvik_web_server/tests/http_client.h"
#include "sorvik_web_server/vitals.h"
#include "sorvik_web_server/web_server.h"

namespace sorvik_web_server {
namespace {

using test::text;
// The URL goes in as it stands, prefix included, because the endpoints are expected to strip their
// own prefix.
Request get(std::string url) { return Request{"GET", std::move(url), "127.0.0.1:50000"}; }

// Without a reading the link is null but the numbers are 0.0, so a page can tell "no link known"
// from a measured value by the link alone.
TEST(VitalsJson, BeforeTheFirstReading) {
  EXPECT_EQ(to_json(VitalsData{}),
            "{\"connection_type\":null,\"latency\":0.0,\"latency_smooth\":0.0,\"throughput\":0.0,"
            "\"throughput_smooth\":0.0,\"metered_throughput\":0.0}");
}

TEST(VitalsJson, LinkNamesAndNumberTexts) {
  // The names carry their JSON quotes, so the comparison covers the whole value. P2PWiFi is the
  // one whose text differs from its enumerator.
  const std::pair<ResolvedAdapterType, std::string_view> links[] = {
      {ResolvedAdapterType::P2PWiFi, "\"Peer-to-Peer WiFi\""}, {ResolvedAdapterType::WiFi, "\"WiFi\""},
      {ResolvedAdapterType::EthernetAndWiFi, "\"EthernetAndWiFi\""}, {ResolvedAdapterType::P2PUSB, "\"P2PUSB\""},
      {ResolvedAdapterType::Ethernet, "\"Ethernet\""}, {ResolvedAdapterType::Thunderbolt, "\"Thunderbolt\""},
      {ResolvedAdapterType::USB, "\"USB\""}};
  for (const auto& [type, name] : links) {
    VitalsData data;
    data.connection_type = type;
    EXPECT_TRUE(to_json(data).starts_with("{\"connection_type\":" + std::string(name) + ",")) << name;
  }
  const double inf = std::numeric_limits<double>::infinity();
  VitalsData data{ResolvedAdapterType::WiFi, 12.0, 0.1, 1e16, std::nan(""), -inf};
  data.metered_throughput = 2.5e-7;
  // NaN has to become null, as JSON has no text for it. Whole numbers keep their ".0", and very
  // large or small ones take the exponent form, as in 1e16 and 2.5e-7.
  EXPECT_EQ(to_json(data),
            "{\"connection_type\":\"WiFi\",\"latency\":12.0,\"latency_smooth\":0.1,\"throughput\":1e16,"
            "\"throughput_smooth\":null,\"metered_throughput\":2.5e-7}");
}

TEST(VitalsEndpoint, ServesOnlyVitalsJsonWithItsHeaders) {
  VitalsAPIEndpoint endpoint("/api");
  EXPECT_EQ(endpoint.endpoint(), "/api");
  // The name must match to its end: a query ("?t=1") or one more letter ("jsonx") is refused, so a
  // page cannot add a query to get round a cache.
  for (std::string url : {"/api", "/api/", "/api/vitals.json?t=1", "/api/other.json", "/api/vitals.jsonx"}) {
    SCOPED_TRACE(url);
    auto refused = endpoint.handle_request(get(url));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(std::holds_alternative<WebServerError::AccessDenied>(refused.error().kind));
  }
  // The updater is a separate handle: what it stores shows up in the endpoint's next answer.
  VitalsUpdater updater = endpoint.updater();
  updater.update(VitalsData{ResolvedAdapterType::P2PUSB, 3.5, 4.0, 20.25, 19.0, 8.0});
  // The second URL works because every leading "/api" is removed, as strip_prefix does, which
  // leaves "/vitals.json".
  for (std::string url : {"/api/vitals.json", "/api/api/vitals.json"}) {
    SCOPED_TRACE(url);
    auto served = endpoint.handle_request(get(url));
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(text(served->body),
              "{\"connection_type\":\"P2PUSB\",\"latency\":3.5,\"latency_smooth\":4.0,\"throughput\":20.25,"
              "\"throughput_smooth\":19.0,\"metered_throughput\":8.0}");
    const std::vector<Header> headers = {{"Content-Type", "application/json"},
                                         {"Cache-Control", "no-cache"},
                                         {"Pragma", "no-cache"},
                                         {"Expires", "Sat, 01 Jan 2000 00:00:00 GMT"}};
    // Compares vectors, so a changed order fails as well as a missing or extra header.
    EXPECT_EQ(served->headers, headers);
  }
}

// GoogleTest makes a new fixture object for each test, so files and links that one test adds do
// not reach the next.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    write("index.html", "<html>index</html>");
    write("app.js", "console.log(1)");
    // The folder has to exist before the write below, since ofstream does not create it. "folder"
    // further down stays empty and serves as the directory that cannot be sent as a page.
    std::filesystem::create_directories(dir_.path() / "css");
    write("css/page.css", "body{}");
    std::filesystem::create_directories(dir_.path() / "folder");
  }
  // The temporary stream closes at the end of the statement, so the content is in the file before
  // an endpoint reads it.
  void write(const std::string& name, const std::string& content) { std::ofstream(dir_ / name) << content; }

  kv_db::testing::TempDir dir_;
};

TEST_F(Pages, FileNamesFromTheUrl) {
  FileEndpoint endpoint("/vitals", dir_.path());
  // The bare prefix, with or without a slash, means index.html. A doubled slash and a repeated
  // prefix still lead to the same file.
  const std::pair<std::string, std::string> served[] = {
      {"/vitals", "<html>index</html>"},       {"/vitals/", "<html>index</html>"},
      {"/vitals/index.html", "<html>index</html>"}, {"/vitals//app.js", "console.log(1)"},
      {"/vitals/css/page.css", "body{}"},     {"/vitals/vitals/app.js", "console.log(1)"},
  };
  for (const auto& [url, body] : served) {
    SCOPED_TRACE(url);
    auto response = endpoint.handle_request(get(url));
    ASSERT_TRUE(response.has_value()) << response.error().to_string();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(text(response->body), body);
    // The type is left to the HTTP listener, which derives it from the file name: "app.js" gives
    // text/javascript.
    EXPECT_TRUE(response->headers.empty()) << "no content type is sent";
  }
}

TEST_F(Pages, RefusalsAndFailures) {
  FileEndpoint endpoint("/vitals", dir_.path());
  // A ".." part is refused even where the path would stay inside the folder, as in
  // "/vitals/css/../index.html". The explicit length 21 (18 for the name, 1 for the NUL, 2 for
  // "/x") keeps the text after the NUL, which a plain literal would lose.
  for (std::string url : std::vector<std::string>{"/vitals/../x", "/vitals/sub/../../x", "/vitals/..",
                                                "/vitals/css/../index.html", std::string("/vitals/index.html\0/x", 21)}) {
    SCOPED_TRACE(url);
    auto refused = endpoint.handle_request(get(url));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(std::holds_alternative<WebServerError::AccessDenied>(refused.error().kind));
  }
  // A missing file is an Io error and not AccessDenied, so callers can tell an absent page from a
  // refused URL.
  auto missing = endpoint.handle_request(get("/vitals/missing.js"));
  ASSERT_FALSE(missing.has_value());
  ASSERT_TRUE(std::holds_alternative<WebServerError::Io>(missing.error().kind));
  EXPECT_EQ(std::get<WebServerError::Io>(missing.error().kind).error.kind, sorvik_utils::io::ErrorKind::NotFound);
  auto folder = endpoint.handle_request(get("/vitals/folder"));
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(std::get<WebServerError::Io>(folder.error().kind).error.is_os(EISDIR));
  // A name that only looks like a parent folder is an ordinary file name.
  write("..x", "dots");
  EXPECT_TRUE(endpoint.handle_request(get("/vitals/..x")).has_value());
}

TEST_F(Pages, AWhitelistServesOnlyTheFilesItNames) {
  FileEndpoint endpoint("/vitals", dir_.path());
  // Names are relative to the folder and without a leading slash. "/vitals/" passes below because
  // it stands for index.html, which is listed.
  endpoint.set_path_whitelist({"index.html", "css/page.css"});
  EXPECT_TRUE(endpoint.handle_request(get("/vitals/")).has_value());
  EXPECT_TRUE(endpoint.handle_request(get("/vitals/css/page.css")).has_value());
  // app.js exists in the folder, so this refusal can come only from the list.
  auto unlisted = endpoint.handle_request(get("/vitals/app.js"));
  ASSERT_FALSE(unlisted.has_value());
  EXPECT_TRUE(std::holds_alternative<WebServerError::AccessDenied>(unlisted.error().kind));
}

TEST_F(Pages, OverHttpMissingIsNotFoundAndAFolderABadRequest) {
  // Port 0 lets the system pick a free port, which port() then reports, so tests do not collide
  // over a fixed one.
  auto server = WebServer::create(0);
  ASSERT_TRUE(server.has_value());
  VitalsAPIEndpoint vitals("/api");
  // Has to be taken before the endpoint is moved into the server below; the updater still reaches
  // the endpoint there.
  VitalsUpdater updater = vitals.updater();
  server->register_endpoint(FileEndpoint("/vitals", dir_.path()));
  server->register_endpoint(std::move(vitals));
  (void)testing::http_request(server->port(), "GET", "/settle");
  updater.update(VitalsData{ResolvedAdapterType::P2PWiFi, 1.0, 2.0, 3.0, 4.0, 5.0});

  auto page = testing::http_request(server->port(), "GET", "/vitals");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<html>index</html>");
  auto missing = testing::http_request(server->port(), "GET", "/vitals/missing.js");
  EXPECT_EQ(missing->status, 404);
  // A path with ".." gives the client the same 404 as a missing file, though the endpoint reports
  // the two as different errors.
  auto up = testing::http_request(server->port(), "GET", "/vitals/../index.html");
  EXPECT_EQ(up->status, 404);
  auto folder = testing::http_request(server->port(), "GET", "/vitals/folder");
  // A folder is neither missing nor refused: its EISDIR error becomes 400, with an Allow header
  // naming GET.
  EXPECT_EQ(folder->status, 400);
  EXPECT_EQ(folder->header("Allow"), "GET");
  auto json = testing::http_request(server->port(), "GET", "/api/vitals.json");
  EXPECT_EQ(json->status, 200);
  EXPECT_EQ(json->header("Content-Type"), "application/json");
  EXPECT_EQ(json->header("Cache-Control"), "no-cache");
  EXPECT_EQ(json->header("Pragma"), "no-cache");
  EXPECT_EQ(json->header("Expires"), "Sat, 01 Jan 2000 00:00:00 GMT");
  EXPECT_EQ(json->body,
            "{\"connection_type\":\"Peer-to-Peer WiFi\",\"latency\":1.0,\"latency_smooth\":2.0,\"throughput\":3.0,"
            "\"throughput_smooth\":4.0,\"metered_throughput\":5.0}");
  // stop() is called on an rvalue, so the server must not be used after this.
  std::move(*server).stop();
}

// Links are followed only where they stay inside the folder; only regular files are pages.
TEST_F(Pages, LinksOutOfTheFolderAndOtherNonFilesAreNotFound) {
  // A second temporary folder, so that links to it really leave the served one.
  kv_db::testing::TempDir outside;
  std::ofstream(outside / "secret") << "secret";
  namespace fs = std::filesystem;
  fs::create_symlink(outside / "secret", dir_ / "out.txt");
  fs::create_symlink(outside.path(), dir_ / "out");
  // Climbs out with ".." and comes back in: a link is judged by where it ends, not by how its
  // target is written.
  fs::create_symlink("../" + dir_.path().filename().string() + "/app.js", dir_ / "relative.js");
  fs::create_symlink(dir_ / "css", dir_ / "styles");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  // Opening a FIFO for reading normally blocks until a writer comes, so an endpoint that opened it
  // like a page would hang here.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  FileEndpoint endpoint("/vitals", dir_.path());
  // "/vitals/out/secret" has its link in the middle of the path, so checking the last part alone
  // would not be enough.
  for (std::string url : {"/vitals/out.txt", "/vitals/out/secret", "/vitals/dangling", "/vitals/pipe"}) {
    SCOPED_TRACE(url);
    auto refused = endpoint.handle_request(get(url));
    ASSERT_FALSE(refused.has_value());
    ASSERT_TRUE(std::holds_alternative<WebServerError::Io>(refused.error().kind));
    // The same error as for a name that does not exist, so the answer does not show that the link
    // is there.
    EXPECT_EQ(std::get<WebServerError::Io>(refused.error().kind).error.kind, sorvik_utils::io::ErrorKind::NotFound);
  }
  for (const auto& [url, body] : {std::pair<std::string, std::string>{"/vitals/relative.js", "console.log(1)"},
                                  {"/vitals/styles/page.css", "body{}"}}) {
    SCOPED_TRACE(url);
    auto served = endpoint.handle_request(get(url));
    ASSERT_TRUE(served.has_value()) << served.error().to_string();
    EXPECT_EQ(text(served->body), body);
  }

  auto server = WebServer::create(0);
  ASSERT_TRUE(server.has_value());
  server->register_endpoint(FileEndpoint("/vitals", dir_.path()));
  (void)testing::http_request(server->port(), "GET", "/settle");
  auto out = testing::http_request(server->port(), "GET", "/vitals/out.txt");
  ASSERT_TRUE(out.has_value()) << out.error();
  // Through the server the link out gives the plain 404 and its standard body, with nothing of the
  // file's content.
  EXPECT_EQ(out->status, 404);
  EXPECT_EQ(out->body, "Error: 404 - Not Found");
  std::move(*server).stop();
}

}  // namespace
}  // namespace sorvik_web_server
