/*
 * Serialises the shared link record to JSON and answers requests for it. The endpoint creates the
 * record and gives its updaters shared ownership, so either side may outlive the other. An updater
 * replaces the record under the write lock; a request copies it into text under the read lock and
 * builds the response after letting go, so one answer never mixes two updates.
 */
#include "sorvik_web_server/vitals.h"

#include <cmath>

#include "sorvik_utils/json/float_text.h"
#include "sorvik_web_server/routing.h"

namespace sorvik_web_server {
namespace {

std::string_view link_name(ResolvedAdapterType type) {
  switch (type) {
    case ResolvedAdapterType::P2PWiFi: return "Peer-to-Peer WiFi";
    case ResolvedAdapterType::WiFi: return "WiFi";
    case ResolvedAdapterType::EthernetAndWiFi: return "EthernetAndWiFi";
    case ResolvedAdapterType::P2PUSB: return "P2PUSB";
    case ResolvedAdapterType::Ethernet: return "Ethernet";
    case ResolvedAdapterType::Thunderbolt: return "Thunderbolt";
    case ResolvedAdapterType::USB: return "USB";
  }
  // Reached only by a value outside the listed enumerators; the empty view makes `to_json` write
  // null.
  return {};
}

void append_number(std::string& out, std::string_view key, double value) {
  // The leading comma relies on connection_type having been written first.
  out += ",\"";
  out += key;
  out += "\":";
  // JSON has no spelling for NaN or infinity.
  if (std::isfinite(value)) {
    sorvik_utils::json::float_text::append_f64(out, value);
  } else {
    out += "null";
  }
}

}  // namespace

std::string to_json(const VitalsData& data) {
  std::string out;
  out.reserve(128);
  out += "{\"connection_type\":";
  const std::string_view name = data.connection_type ? link_name(*data.connection_type) : std::string_view{};
  if (name.empty()) {
    out += "null";
  } else {
    out += '"';
    // Appended without escaping, which holds while the names in `link_name` contain no quote or
    // backslash.
    out += name;
    out += '"';
  }
  append_number(out, "latency", data.latency);
  append_number(out, "latency_smooth", data.latency_smooth);
  append_number(out, "throughput", data.throughput);
  append_number(out, "throughput_smooth", data.throughput_smooth);
  append_number(out, "metered_throughput", data.metered_throughput);
  out += '}';
  return out;
}

// The guard returned by `write` lives to the end of the statement, so the lock covers the whole
// assignment.
void VitalsUpdater::update(VitalsData data) { *shared_->write() = data; }

VitalsAPIEndpoint::VitalsAPIEndpoint(std::string prefix)
    : prefix_(std::move(prefix)), shared_(std::make_shared<sorvik_utils::sync::RwLocked<VitalsData>>()) {}

std::expected<Response, WebServerError> VitalsAPIEndpoint::handle_request(const Request& request) {
  // The remainder must match exactly; `WebServer::route` turns this refusal into a 404.
  if (routing::strip_prefix(request.url, prefix_) != "/vitals.json") {
    return std::unexpected(WebServerError::access_denied());
  }
  std::string json;
  {
    // The inner block ends the read lock before the body is copied, keeping writers waiting as
    // briefly as possible.
    auto record = shared_->read();
    json = to_json(*record);
  }
  Response response;
  response.status = 200;
  response.body.assign(json.begin(), json.end());
  response.headers = {header("Content-Type", "application/json"), header("Cache-Control", "no-cache"),
                      header("Pragma", "no-cache"), header("Expires", "Sat, 01 Jan 2000 00:00:00 GMT")};
  return response;
}

}  // namespace sorvik_web_server
