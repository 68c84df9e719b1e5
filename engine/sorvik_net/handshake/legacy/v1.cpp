/*
 * Builds and sends the v1 record, a one-way message. `inner_handshake` fills a `LegacyPeerInfo`
 * from the application's identity and the host name, `v1_frame` serialises it through `to_bplist`
 * and compresses the result, and the frame goes out in two writes. An error in a step ends the
 * exchange and is returned to the caller.
 */
#include "sorvik_net/handshake/legacy/v1.h"

#include <plist/plist.h>
#include <unistd.h>

#include <climits>

#include "sorvik_codec/fastlz/fastlz.h"
#include "sorvik_net/handshake/legacy/legacy.h"
#include "sorvik_utils/utf8.h"

namespace sorvik_net::handshake::legacy {
namespace {

std::string_view v1_identifier(tessa_identity::AppIdentity identity) {
  using tessa_identity::AppIdentity;
  switch (identity) {
    case AppIdentity::Tessaron: return "com.tessa-hq.Tessaron";
    case AppIdentity::TessaronDrennor: return "com.tessa-hq.TessaronDrennor";
    case AppIdentity::VexaDisplay: return "com.tessa-hq.VexaDisplay";
    // An identity added later also lands here until it is given a case.
    default: return "com.tessa-hq.UnknownTool";
  }
}

}  // namespace

std::string host_name_or(std::string_view fallback) {
  // The spare zeroed byte, withheld from `gethostname`, keeps the name terminated even if it fills
  // the buffer.
  char buffer[HOST_NAME_MAX + 1] = {};
  // A failed call gives the fallback too.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string(fallback);
  const std::string name = buffer;
  return sorvik_utils::utf8::is_valid(name) ? name : std::string(fallback);
}

LegacyPeerInfo LegacyPeerInfo::from(const tessa_identity::AppInfo& app_info) {
  return LegacyPeerInfo{std::string(v1_identifier(app_info.identity.app_identity)), host_name_or("Unknown"),
                        kConnectivityVersion, std::string(tessa_identity::name(app_info.platform))};
}

std::expected<std::vector<std::uint8_t>, Error> LegacyPeerInfo::to_bplist() const {
  plist_t dict = plist_new_dict();
  // Each new node passes to `dict`, so the one `plist_free` below releases them all. The call
  // order sets the order of the entries.
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(bundle_identifier.c_str()));
  plist_dict_set_item(dict, "QXHostName", plist_new_string(host_name.c_str()));
  plist_dict_set_item(dict, "QXConnectivityVersion", plist_new_uint(static_cast<std::uint64_t>(connectivity_version)));
  plist_dict_set_item(dict, "QXDevicePlatformString", plist_new_string(platform.c_str()));
  char* out = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(dict, &out, &length);
  plist_free(dict);
  if (!out) return std::unexpected(Error::of("Plist", "the property list could not be written"));
  std::vector<std::uint8_t> bytes(out, out + length);
  // libplist allocated `out`, so its own function releases it, after the copy.
  plist_to_bin_free(out);
  return bytes;
}

std::expected<std::vector<std::uint8_t>, Error> v1_frame(const LegacyPeerInfo& info) {
  auto plist = info.to_bplist();
  if (!plist) return std::unexpected(std::move(plist.error()));
  // Four bytes stay free for the header, filled in last because the block length is known only
  // after compression.
  std::vector<std::uint8_t> frame(4 + kV1CompressionBuffer);
  const auto written = sorvik_codec::fastlz::compress(*plist, std::span(frame).subspan(4));
  if (!written) return std::unexpected(Error::of("Compression", "the property list does not fit the compression buffer"));
  frame.resize(4 + *written);
  frame[0] = 0;
  frame[1] = 0;
  // At most 4096, so two bytes hold it: 180 is stored as 0xb4 0x00.
  frame[2] = static_cast<std::uint8_t>(*written & 0xff);
  frame[3] = static_cast<std::uint8_t>(*written >> 8);
  return frame;
}

namespace v1 {

std::expected<void, Error> inner_handshake(int stream, const tessa_identity::AppInfo& app_info) {
  auto frame = v1_frame(LegacyPeerInfo::from(app_info));
  if (!frame) return std::unexpected(std::move(frame.error()));
  if (auto header = io::write_all(stream, frame->data(), 4); !header) return header;
  return io::write_all(stream, frame->data() + 4, frame->size() - 4);
}

}  // namespace v1
}  // namespace sorvik_net::handshake::legacy
