// The Linux backends of the discovery interfaces, over tessa_dnssd and the system's DNS-SD daemon
// (avahi-daemon through its dns_sd compatibility library): socket listeners that advertise their
// service on each of their interfaces by index, a browser on one interface (or all) whose per-
// interface answers become result changes, and a connection to a result on one of its interfaces,
// its host's address asked of the daemon on that interface.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/network/discovery.h"
#include "platform/network/socket_connection.h"
#include "tessa_dnssd/txt_entry.h"

namespace platform::network {

// Listens on each of `interfaces` and advertises there with that listener's port; fails when one
// does not exist.
std::expected<std::shared_ptr<ServiceListener>, NetworkError> makeDnssdServiceListener(
    const std::vector<std::string>& interfaces, std::shared_ptr<const Parameters> parameters,
    SocketOptions options = {});

// `type` as "_x._tcp"; an empty domain is the daemon's default; no interface: every interface.
std::expected<std::shared_ptr<Browser>, NetworkError> makeDnssdBrowser(std::string type, std::string domain,
                                                                       std::optional<std::string> interface,
                                                                       SocketOptions options = {});

// Blocks the caller while the daemon is asked for the address (at most `wait` per record type).
std::expected<std::shared_ptr<Connection>, NetworkError> makeDnssdConnection(
    const BrowseResult& result, const std::string& interface, std::shared_ptr<const Parameters> parameters,
    std::chrono::milliseconds wait = std::chrono::seconds(2), SocketOptions options = {});

// A TXT record of raw entries: each key with its bytes, a key without value as none.
TxtRecord txtRecordFromRaw(const std::vector<tessa_dnssd::RawTxtEntry>& entries);
std::vector<tessa_dnssd::RawTxtEntry> rawEntries(const TxtRecord& record);

}  // namespace platform::network
