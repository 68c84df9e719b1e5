/*
 * Prints host events as lines and answers the peer-to-peer layer's questions by reading the global
 * state anew for each call. Pairing requests from both paths go through prompt() into one queue,
 * and answer() later takes the oldest and runs its completion. Identity questions go through
 * json() and text(), which give nullopt for a failed read, unparsable text or an unsuitable
 * member, so each caller chooses its own fallback. The lock guards only the queue; printing and
 * completions run outside it.
 */
#include "console_delegate.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "framework/Networking/Connectivity/qx_host.h"
#include "framework/Networking/P2P/es_handshake.h"
#include "sorvik_utils/json/reader.h"

namespace p2p_host {

ConsoleDelegate::ConsoleDelegate(sorvik_runtime_handle* state, Printer print) : state_(state), print_(std::move(print)) {}

void ConsoleDelegate::prompt(const std::string& text, PairingCompletion completion) {
  {
    std::lock_guard guard(lock_);
    // Queued before the line is printed, so an answer given as soon as the text appears finds its
    // prompt.
    prompts_.push_back(std::move(completion));
  }
  print_(text + " - approve? [y/n]");
}

bool ConsoleDelegate::answer(bool approved) {
  PairingCompletion completion;
  {
    std::lock_guard guard(lock_);
    if (prompts_.empty()) return false;
    // Taken out under the lock but called after its release: std::mutex is not recursive, so a
    // completion that led back into prompt() or answer() would otherwise deadlock.
    completion = std::move(prompts_.front());
    prompts_.pop_front();
  }
  print_(approved ? "pairing: approved" : "pairing: denied");
  // Calling an empty std::function throws; a prompt without a completion is still used up and
  // reported.
  if (completion) completion(approved);
  return true;
}

std::size_t ConsoleDelegate::openPrompts() const {
  std::lock_guard guard(lock_);
  return prompts_.size();
}

bool ConsoleDelegate::hostPairToRemoteHost(connectivity::QXHost&, const connectivity::QXRemoteHost& remote,
                                           PairingCompletion completion) {
  // The question is still open when this returns; the completion runs on whichever thread calls
  // answer().
  prompt(fmt::format("pairing request from \"{}\"", remote.name), std::move(completion));
  return true;
}

void ConsoleDelegate::showPairingApproval(const std::string& peerName, std::uint64_t pairingSource, std::any,
                                          PairingCompletion completion) {
  prompt(fmt::format("p2p pairing request from \"{}\" (source {})", peerName, pairingSource), std::move(completion));
}

void ConsoleDelegate::hostDidConnect(connectivity::QXHost& host) {
  print_("connected: " + connectivity::QXHost::transportTypeDescription(host.transportType()));
}

void ConsoleDelegate::hostDidDisconnect(connectivity::QXHost&) { print_("disconnected"); }

void ConsoleDelegate::hostDidRecvInputEvent(connectivity::QXHost&, const std::uint8_t* record) {
  // The type is the byte at offset 4, so a record must hold at least five bytes.
  print_(fmt::format("input record type {}", record[4]));
}

std::optional<sorvik_utils::json::Value> ConsoleDelegate::json(const char* keyPath) const {
  char* stored = nullptr;
  const SorvikResult result = sorvik_runtime_get_json(state_, keyPath, &stored);
  // Freed before the code is checked, so that success and failure both release the message.
  sorvik_string_free(result.msg);
  if (result.code != 0 || stored == nullptr) return std::nullopt;
  auto parsed = sorvik_utils::json::reader::parse(stored);
  sorvik_string_free(stored);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> ConsoleDelegate::text(const sorvik_utils::json::Value& object, const char* member) const {
  const auto* fields = object.as_object();
  if (!fields) return std::nullopt;
  const auto found = fields->find(member);
  if (found == fields->end()) return std::nullopt;
  // A member of another type counts as absent: "version": 2 gives nullopt, "version": "2" gives 2
  // as text.
  const auto* value = std::get_if<std::string>(&found->second.data());
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::expected<void, p2p::ESHandshake::HandshakeError> ConsoleDelegate::validatePeer(const platform::network::TxtRecord& txt) {
  return p2p::ESHandshake::validatePeers(ourTXTRecord(), txt);
}

p2p::ESHandshakeAppInfo ConsoleDelegate::handshakeAppInfo() {
  // One read supplies all three fields, so they belong to the same identity. Missing ones become
  // empty text or 0.
  const auto identity = json("app_info.server_identity");
  if (!identity) return {};
  std::uint64_t protocol = 0;
  if (const auto* fields = identity->as_object()) {
    const auto found = fields->find("network_protocol_version");
    if (found != fields->end()) {
      if (const auto* number = std::get_if<std::uint64_t>(&found->second.data())) protocol = *number;
    }
  }
  return p2p::ESHandshakeAppInfo(text(*identity, "app_identity").value_or(""), static_cast<std::uint16_t>(protocol),
                                 text(*identity, "version").value_or(""));
}

platform::network::TxtRecord ConsoleDelegate::ourTXTRecord() { return p2p::initWithHandshakeAppInfo(handshakeAppInfo()); }

std::optional<bool> ConsoleDelegate::peerIsVexaSecondary() {
  const auto peer = json("app_info.client_identity");
  if (!peer || peer->is_null()) return std::nullopt;
  const auto identity = text(*peer, "app_identity");
  // A substring is enough here, while isVexaDisplayApp() needs the exact text. An identity without
  // "app_identity" gives false, not nullopt.
  return identity && identity->find("VexaSecondary") != std::string::npos;
}

bool ConsoleDelegate::isVexaDisplayApp() {
  const auto identity = json("app_info.server_identity");
  return identity && text(*identity, "app_identity") == "VexaDisplay";
}

bool ConsoleDelegate::p2pConnectivityEnabled() {
  bool enabled = false;
  const SorvikResult result = sorvik_runtime_get_bool(state_, "connectivity.p2p_connectivity_enabled", &enabled);
  sorvik_string_free(result.msg);
  // A failed read counts as off.
  return result.code == 0 && enabled;
}

bool ConsoleDelegate::resolvedLinkIsWired() {
  const auto stored = json("connectivity.resolved_data_link_type");
  // Points into `stored`, which must therefore stay a named local until the comparison is done.
  const auto* number = stored ? std::get_if<std::uint64_t>(&stored->data()) : nullptr;
  // USB (5) and peer-to-peer USB (7) among the link types 0 to 7.
  return number != nullptr && (*number == 5 || *number == 7);
}

}  // namespace p2p_host
