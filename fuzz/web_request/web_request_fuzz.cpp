/*
 * Fuzzes URL routing and file serving in one process, without opening a socket itself. Each input
 * becomes a URL that is first given to the two routing helpers and then sent as a GET through
 * WebServer::route. The route table and the folder behind it are shared by the whole run, so an
 * input must not depend on changing them.
 */
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/require.h"
#include "sorvik_utils/log.h"
#include "sorvik_web_server/file_endpoint.h"
#include "sorvik_web_server/routing.h"
#include "sorvik_web_server/vitals.h"
#include "sorvik_web_server/web_server.h"

using namespace sorvik_web_server;

namespace {

// A root folder whose parent holds a file the endpoint must never serve.
struct Fixture {
  std::filesystem::path parent;
  RouteTable routes;
  Fixture() {
    sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
    std::string tmpl = (std::filesystem::temp_directory_path() / "web_request_fuzz.XXXXXX").string();
    // mkdtemp replaces the six X characters inside tmpl, which is why it gets the string's own
    // writable buffer.
    parent = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(parent / "root" / "sub");
    std::FILE* secret = std::fopen((parent / "secret").c_str(), "w");
    std::fputs("SECRET", secret);
    std::fclose(secret);
    std::FILE* index = std::fopen((parent / "root" / "index.html").c_str(), "w");
    std::fputs("index", index);
    std::fclose(index);
    routes["/vitals"] = std::make_unique<FileEndpoint>("/vitals", parent / "root");
    routes["/api"] = std::make_unique<VitalsAPIEndpoint>("/api");
  }
  ~Fixture() {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec; an exception leaving a destructor
    // would end the process.
    std::filesystem::remove_all(parent, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and destroyed at normal exit, which removes the folder.
  static Fixture fixture;
  const std::string url(reinterpret_cast<const char*>(data), size);
  const std::string_view key = routing::routing_key(url);
  sorvik_fuzz::require(std::string_view(url).starts_with(key), "the routing key is not a prefix of the URL");
  const std::string_view rest = routing::strip_prefix(url, "/vitals");
  // Repeated prefixes must go too: for "/vitals/vitals/a", removing just one would leave
  // "/vitals/a" and fail here.
  sorvik_fuzz::require(!rest.starts_with("/vitals"), "a prefix is left on the rest");

  const Response response = WebServer::route(fixture.routes, Request{"GET", url, "127.0.0.1:1"});
  const std::string body(response.body.begin(), response.body.end());
  sorvik_fuzz::require(body.find("SECRET") == std::string::npos, "a file outside the root was served");
  sorvik_fuzz::require(response.status == 200 || response.status == 400 || response.status == 404,
                       "an unexpected status");
  return 0;
}
