/*
 * Answers Wi-Fi queries by finding a wireless interface in sysfs and asking the kernel about it
 * over nl80211. Each query looks the interface up again, turns its name into an index and sends
 * one request through ask(), which opens a socket for that request alone. A message handler copies
 * the wanted attribute into a Reply on the caller's stack. Failure at any step ends as an empty
 * optional or a rate of 0.
 */
#include "platform/corewlan/wifi_client.h"

#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>

#include <filesystem>
#include <system_error>

namespace platform::corewlan {
namespace {

// Either sysfs entry marks an interface as wireless. Directory order is unspecified, so with
// several adapters the first one listed wins. An unreadable directory gives an empty iteration and
// so no name.
std::optional<std::string> first_wireless_interface() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    if (std::filesystem::exists(e.path() / "wireless", ec) || std::filesystem::exists(e.path() / "phy80211", ec)) {
      return e.path().filename().string();
    }
  }
  return std::nullopt;
}

// The defaults are the answer when a handler finds no matching attribute.
struct Reply {
  std::optional<std::string> ssid;
  double rate_mbps = 0.0;
};

int on_interface(nl_msg* msg, void* arg) {
  auto* reply = static_cast<Reply*>(arg);
  // Indexed by attribute type up to and including the maximum, hence the extra slot; absent
  // attributes stay null.
  nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
  auto* hdr = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
  nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(hdr, 0), genlmsg_attrlen(hdr, 0), nullptr);
  if (attrs[NL80211_ATTR_SSID]) {
    const int len = nla_len(attrs[NL80211_ATTR_SSID]);
    // An SSID is up to 32 raw bytes without a terminator, so its length is passed explicitly. An
    // empty one leaves the field unset.
    if (len > 0 && len <= 32) reply->ssid.emplace(static_cast<const char*>(nla_data(attrs[NL80211_ATTR_SSID])), len);
  }
  return NL_SKIP;
}

// The rate sits three levels deep: station info, then transmit bitrate, then the rate value, and a
// missing level leaves the reply as it was. If the dump lists several stations, the last one with
// a rate stands.
int on_station(nl_msg* msg, void* arg) {
  auto* reply = static_cast<Reply*>(arg);
  nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
  auto* hdr = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
  nla_parse(attrs, NL80211_ATTR_MAX, genlmsg_attrdata(hdr, 0), genlmsg_attrlen(hdr, 0), nullptr);
  if (!attrs[NL80211_ATTR_STA_INFO]) return NL_SKIP;
  nlattr* sta[NL80211_STA_INFO_MAX + 1] = {};
  if (nla_parse_nested(sta, NL80211_STA_INFO_MAX, attrs[NL80211_ATTR_STA_INFO], nullptr) != 0) return NL_SKIP;
  if (!sta[NL80211_STA_INFO_TX_BITRATE]) return NL_SKIP;
  nlattr* rate[NL80211_RATE_INFO_MAX + 1] = {};
  if (nla_parse_nested(rate, NL80211_RATE_INFO_MAX, sta[NL80211_STA_INFO_TX_BITRATE], nullptr) != 0) return NL_SKIP;
  // Units of 100 kbit/s.
  if (rate[NL80211_RATE_INFO_BITRATE32]) {
    // The 32-bit value is preferred because the 16-bit one ends at 6553.5 Mbit/s. A raw 8667
    // becomes 866.7.
    reply->rate_mbps = nla_get_u32(rate[NL80211_RATE_INFO_BITRATE32]) / 10.0;
  } else if (rate[NL80211_RATE_INFO_BITRATE]) {
    reply->rate_mbps = nla_get_u16(rate[NL80211_RATE_INFO_BITRATE]) / 10.0;
  }
  return NL_SKIP;
}

// One nl80211 request on the interface `ifindex`, its replies handed to `handler`.
bool ask(unsigned ifindex, std::uint8_t command, int flags, nl_recvmsg_msg_cb_t handler, Reply& reply) {
  nl_sock* sock = nl_socket_alloc();
  if (!sock) return false;
  bool ok = false;
  if (genl_connect(sock) == 0) {
    const int family = genl_ctrl_resolve(sock, "nl80211");
    nl_msg* msg = family >= 0 ? nlmsg_alloc() : nullptr;
    if (msg) {
      genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, flags, command, 0);
      nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex);
      nl_socket_modify_cb(sock, NL_CB_VALID, NL_CB_CUSTOM, handler, &reply);
      // True means only that the exchange went through; the handler may still have found nothing
      // to store.
      ok = nl_send_auto(sock, msg) >= 0 && nl_recvmsgs_default(sock) >= 0;
      // Sending does not take ownership of the message, so it is freed here whether or not the
      // request succeeded.
      nlmsg_free(msg);
    }
  }
  nl_socket_free(sock);
  return ok;
}

class Nl80211WifiClient final : public WifiClient {
 public:
  std::optional<std::string> interface_name() override { return first_wireless_interface(); }

  std::optional<std::string> ssid() override {
    const auto name = first_wireless_interface();
    if (!name) return std::nullopt;
    const unsigned index = if_nametoindex(name->c_str());
    // Index 0 means the name no longer resolves, for instance when the adapter was removed after
    // the listing.
    if (index == 0) return std::nullopt;
    Reply reply;
    if (!ask(index, NL80211_CMD_GET_INTERFACE, 0, on_interface, reply)) return std::nullopt;
    return reply.ssid;
  }

  double transmit_rate() override {
    const auto name = first_wireless_interface();
    if (!name) return 0.0;
    const unsigned index = if_nametoindex(name->c_str());
    if (index == 0) return 0.0;
    Reply reply;
    // A dump is needed because no station address is given; a plain request would have to name
    // one.
    if (!ask(index, NL80211_CMD_GET_STATION, NLM_F_DUMP, on_station, reply)) return 0.0;
    return reply.rate_mbps;
  }
};

}  // namespace

// The client has no fields, so one instance serves all callers, each query working on its own
// socket and Reply.
std::shared_ptr<WifiClient> shared_wifi_client() {
  static const std::shared_ptr<WifiClient> client = std::make_shared<Nl80211WifiClient>();
  return client;
}

}  // namespace platform::corewlan
