/*
 * Converts PeerInfo to JSON text and back, and answers questions about our own peer from the text
 * the host supplies. The lookups build on each other: the name comes from the decoded record,
 * which comes from the host's text. A failure at any step ends as an empty optional instead of an
 * exception.
 */
#include "framework/Networking/P2P/es_shared_util.h"

#include <fmt/format.h>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/json/record.h"
#include "sorvik_utils/json/writer.h"
#include "sorvik_utils/utf8.h"

namespace framework::networking::p2p {

namespace json = sorvik_utils::json;
using connectivity::internal::log_error;

namespace {

// Reading and writing share this one form, so a changed key affects both directions at once, and
// text written under the old key no longer matches.
constexpr auto kPeerInfoForm = json::record<PeerInfo>("PeerInfo", json::RecordRules{.array_form = false},
                                                      json::member("peer_id", &PeerInfo::peer_id),
                                                      json::member("name", &PeerInfo::name),
                                                      json::member("last_seen", &PeerInfo::last_seen));

}  // namespace

std::string ESSharedUtil::addressDescription(const void* object) {
  return fmt::format("<{}>", connectivity::internal::address_text(object));
}

std::optional<std::string> ESSharedUtil::Connectivity::PeerInfo::ourPeerInfoJSON(connectivity::ESHost& host) {
  return host.getOurPeerInfo();
}

std::optional<PeerInfo> ESSharedUtil::Connectivity::PeerInfo::peerInfo(std::string_view text) {
  if (!sorvik_utils::utf8::is_valid(text)) {
    log_error("Failed to create data with peer info string.");
    return std::nullopt;
  }
  json::Reader reader(text);
  auto decoded = kPeerInfoForm.read(reader);
  if (decoded) {
    // Checked only after a good read, so an earlier error is not overwritten. An error from
    // finish() replaces the decoded value, which rejects the whole text and lets one branch below
    // log both cases.
    if (auto end = reader.finish(); !end) decoded = std::unexpected(end.error());
  }
  if (!decoded) {
    log_error("Error decoding peer info json: {}", decoded.error().text());
    return std::nullopt;
  }
  return std::move(*decoded);
}

std::optional<PeerInfo> ESSharedUtil::Connectivity::PeerInfo::ourPeerInfo(connectivity::ESHost& host) {
  auto text = ourPeerInfoJSON(host);
  if (!text) {
    log_error("Failed to obtain our `PeerInfo` json string to create `PeerInfo` struct.");
    return std::nullopt;
  }
  return peerInfo(*text);
}

std::optional<std::string> ESSharedUtil::Connectivity::PeerInfo::ourPeerName(connectivity::ESHost& host) {
  auto info = ourPeerInfo(host);
  // Nothing is logged here because ourPeerInfo() has already logged why it failed.
  if (!info) return std::nullopt;
  return info->name;
}

std::string peerInfoJson(const PeerInfo& info) {
  std::string out;
  // The writer fills `out` through a reference, so the string has to exist before it and is
  // complete only after the write below.
  json::Writer writer(out);
  kPeerInfoForm.write(writer, info);
  return out;
}

}  // namespace framework::networking::p2p
