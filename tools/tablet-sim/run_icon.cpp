/*
 * Asks the server for one icon by path and writes the returned PNG to a file. The constructor
 * registers with the router for stream messages that no other receiver takes and keeps a sender
 * for the request, so the object must exist before an answer can arrive. A fetch sends a JSON
 * request, then sifts the incoming batches for the answer naming the same path, decodes its Base64
 * text and checks the PNG header before writing.
 */
#include "run_icon.h"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "client_session.h"
#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/json/reader.h"
#include "tessa_peer_identity/base64.h"

namespace tablet_sim {

namespace {

using namespace std::chrono_literals;
namespace proto = sorvik_net::protocol;
namespace json = sorvik_utils::json;

constexpr std::uint8_t kRequest = 0;
constexpr std::uint8_t kResponse = 1;

// The Base64 text without its line breaks, decoded.
std::optional<std::vector<std::uint8_t>> decode_lines(std::string_view text) {
  // Only carriage returns and line feeds are removed; any other character reaches the decoder as
  // it is.
  std::string flat;
  for (const char c : text) {
    if (c != '\r' && c != '\n') flat += c;
  }
  return tessa_peer_identity::base64::decode(flat);
}

// Width and height from a PNG's header chunk.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::vector<std::uint8_t>& png) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes cover the 8-byte signature, the chunk's length and type at 4 bytes each, and the two
  // 4-byte sizes, so the reads below stay in bounds.
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) return std::nullopt;
  const auto be32 = [&](std::size_t at) {
    // PNG stores numbers with the high byte first: 00 00 01 00 gives 256. Each byte is widened to
    // 32 unsigned bits before its shift, as a plain int could overflow at 24.
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           std::uint32_t{png[at + 3]};
  };
  return std::pair{be32(16), be32(20)};
}

}  // namespace

struct IconFetch::State {
  sorvik_net::session::BatchReceiver in;
  sorvik_net::session::EventSender out;
};

IconFetch::IconFetch(sorvik_net::router::Router& router, const sorvik_net::session::RunningSession& session) {
  auto [tx, rx] = sorvik_utils::channel::bounded<sorvik_net::session::MessageBatch>(10);
  router.register_unhandled_stream_sender(std::move(tx));
  state_ = std::make_unique<State>(State{std::move(rx), session.stream_sender()});
}

// Defined here, where State is a complete type and can be deleted.
IconFetch::~IconFetch() = default;

int IconFetch::fetch(const std::string& path, const std::string& out) {
  std::string request;
  // The version goes out as the JSON string "1", not as a number.
  json::value::write(request, json::Value(json::Object{{"path", path}, {"version", "1"}}), json::Format::Compact);
  const proto::Bytes payload(request.begin(), request.end());
  if (!state_->out.send(sorvik_net::runtime::SocketSendEvent::message(
          proto::NetworkMessage::make(proto::Channel::Icon, kRequest, payload))))
    return fail("the icon request could not be sent");
  std::printf("icon requested: %s\n", path.c_str());
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto batch = state_->in.recv_timeout(100ms);
    if (!batch) continue;
    for (const auto& m : *batch) {
      // The receiver gets whatever has no handler, so messages of other channels or types turn up
      // here and are dropped.
      if (m.header.channel != proto::Channel::Icon || m.header.msg_type != kResponse) continue;
      const auto bytes = m.message_payload_slice();
      auto answer = json::reader::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      const json::Object* object = answer ? answer->as_object() : nullptr;
      // Gives null for a body that is not a JSON object, a missing member or one that is not a
      // string, so the checks below need no separate cases.
      const auto member = [&](const char* name) -> const std::string* {
        if (!object) return nullptr;
        const auto found = object->find(name);
        return found == object->end() ? nullptr : found->second.as_string();
      };
      const std::string* icon = member("icon");
      // An answer without an icon or for another path is skipped, and the wait goes on until the
      // deadline.
      if (!icon || !member("path") || *member("path") != path) continue;
      const auto png = decode_lines(*icon);
      const auto size = png ? png_size(*png) : std::nullopt;
      // Checked before the file is opened, so a bad answer does not truncate an existing file.
      if (!size) return fail("the answer's icon is no PNG");
      std::ofstream file(out, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
      // A failed open also leaves the stream in a failed state, so this one test covers both
      // opening and writing.
      if (!file) return fail("cannot write " + out);
      std::printf("icon: %s %ux%u (version %s)\n", out.c_str(), size->first, size->second,
                  member("version") ? member("version")->c_str() : "?");
      std::fflush(stdout);
      return 0;
    }
  }
  return fail("no icon answer within 10 s");
}

}  // namespace tablet_sim
