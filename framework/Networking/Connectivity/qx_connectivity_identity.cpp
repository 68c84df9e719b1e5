/*
 * Turns a bundle identifier into the service name and ports this application uses, and decides
 * which peers may pair with it. The constructor picks base values, reads an offset from the
 * identifier's last component and keeps it only if both ports stay in range. The accessors add
 * that stored offset, so the name and both ports move together. The peer check goes by the
 * identity number and ignores the offset.
 */
#include "framework/Networking/Connectivity/qx_connectivity_identity.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string_view>

#include "framework/Foundation/qx_identity.h"
#include "platform/foundation/bundle.h"

namespace framework::networking::connectivity {
namespace {

using foundation::QXLogLevel;

constexpr std::string_view kClassName = "QXConnectivityIdentity";
constexpr std::int64_t kConsoleToolOffset = 32;

// The integer value of a text as the platform's string reads one: leading blanks, a sign, then
// digits up to the first other character; 0 when there are none; clamped to 32 bits.
std::int64_t int_value(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::int64_t value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    // The cap after each digit keeps value * 10 + 9 far inside 64 bits however long the digit run
    // is. It lies one above INT_MAX so that a negated value can still reach INT_MIN; the final
    // clamp brings a positive one down to 2147483647.
    value = std::min<std::int64_t>(value * 10 + (text[at] - '0'), std::int64_t{INT_MAX} + 1);
  }
  value = negative ? -value : value;
  return std::clamp<std::int64_t>(value, INT_MIN, INT_MAX);
}

std::optional<std::string> main_bundle_identifier() {
  const auto* bundle = platform::foundation::Bundle::mainBundle();
  // An empty identifier counts as none, which leads the constructor into its console tool branch.
  if (bundle == nullptr || bundle->bundleIdentifier().empty()) return std::nullopt;
  return bundle->bundleIdentifier();
}

}  // namespace

const QXConnectivityIdentity& QXConnectivityIdentity::sharedIdentity() {
  static const QXConnectivityIdentity shared(main_bundle_identifier(), foundation::VexaDisplay());
  return shared;
}

QXConnectivityIdentity::QXConnectivityIdentity(std::optional<std::string> bundleIdentifier, bool vexaDisplay,
                                               foundation::QXLogWriter log)
    : wireServicePort_(vexaDisplay ? 45056 : 44556),
      netServicePort_(vexaDisplay ? 45055 : 44555),
      netServiceName_(vexaDisplay ? "VexaDisplay" : "Tessaron"),
      identity_(foundation::QXIdentityForBundleIdentifier(bundleIdentifier)),
      log_(std::move(log)) {
  std::int64_t offset = 0;
  std::string identity_line;
  if (bundleIdentifier) {
    const std::string_view whole = *bundleIdentifier;
    const std::size_t dot = whole.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? whole : whole.substr(dot + 1);
    // With any other last component, as in "com.example.app", the offset stays 0 and nothing is
    // logged.
    if (!last.starts_with("id")) return;
    // The added 1 sets id0 apart from an identifier without an id part: "com.example.app.id3"
    // gives offset 4, hence ports 44560 and 44559 and the name Tessaron-id4 on the non-display
    // base.
    offset = int_value(last.substr(2)) + 1;
    identity_line = fmt::format("Identity: {}", offset);
  } else {
    offset = kConsoleToolOffset;
    identity_line = fmt::format("Identity: {} (Console Tool)", offset);
  }
  // Past the last port the sum would wrap onto unrelated low ports.
  const std::int64_t room = 65535 - std::max(wireServicePort_, netServicePort_);
  // A text such as id-2 gives -1. With base port 44556 the room is 20979, so id20978 is still
  // accepted and id20979 leaves the offset at 0.
  if (offset < 0 || offset > room) {
    log_.write(QXLogLevel::Error,
               fmt::format("Identity offset {} would carry the service ports past 65535; offset 0 used", offset));
    return;
  }
  portOffset_ = static_cast<std::uint16_t>(offset);
  log_.write(QXLogLevel::Info, fmt::format("-----------> {}", kClassName));
  log_.write(QXLogLevel::Info, identity_line);
  log_.write(QXLogLevel::Info, fmt::format("-----------< {}", kClassName));
}

std::uint16_t QXConnectivityIdentity::wireServicePort() const {
  if (wireServicePort_ == 0) log_.assertion("_wireServicePort", "_wireServicePort is 0");
  return static_cast<std::uint16_t>(wireServicePort_ + portOffset_);
}

std::uint16_t QXConnectivityIdentity::netServicePort() const {
  if (netServicePort_ == 0) log_.assertion("_netServicePort", "_netServicePort is 0");
  return static_cast<std::uint16_t>(netServicePort_ + portOffset_);
}

std::string QXConnectivityIdentity::netServiceName() const {
  if (portOffset_ == 0) return netServiceName_;
  return fmt::format("{}-id{}", netServiceName_, portOffset_);
}

bool QXConnectivityIdentity::validateRemotePeerInfoPlist(const platform::foundation::PlistDictionary& peerInfo) const {
  std::optional<std::string> peerBundle;
  if (const auto found = peerInfo.find("CFBundleIdentifier"); found != peerInfo.end()) {
    if (const auto* text = found->second.get<std::string>()) peerBundle = *text;
  }
  const std::uint64_t peer = foundation::QXIdentityForBundleIdentifier(peerBundle);
  const std::uint64_t ours = identity_;
  // Identities 1 and 2 accept each other as well as themselves: 1 with 2 passes, while 1 with 3
  // runs on to the error below.
  if ((ours == 1 || ours == 2) && (peer == 1 || peer == 2)) return true;
  if (ours == 3 && peer == 3) return true;
  if (ours == 4 && peer == 4) return true;
  // Equal numbers get this far only outside 1 to 4, so the log line is kept for those.
  if (ours == peer) {
    log_.write(QXLogLevel::Info, "No identity, most likely a test app");
    return true;
  }
  log_.write(QXLogLevel::Error, fmt::format("Unknow peer identity: {}", peerBundle.value_or("(null)")));
  return false;
}

}  // namespace framework::networking::connectivity
