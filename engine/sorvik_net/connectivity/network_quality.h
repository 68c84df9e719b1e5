// The shared record of how a link performs: round-trip times, throughputs, the link kind and the
// metered throughputs rate control publishes per channel. Always held through NetworkQualityLock,
// a shared pointer to a reader-writer lock around it; writers are the pulses of the owning
// session, one pulse per write lock. The metered values have locks (or atomics) of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_net/connectivity/send_backlog.h"
#include "sorvik_net/protocol/channel.h"
#include "sorvik_utils/sync/rwlock.h"

namespace sorvik_net::connectivity {

class NetworkQuality;
using NetworkQualityLock = std::shared_ptr<sorvik_utils::sync::RwLocked<NetworkQuality>>;
using MeteredThroughputLock = std::shared_ptr<sorvik_utils::sync::RwLocked<double>>;
using AtomicMeteredThroughput = std::shared_ptr<std::atomic<std::uint64_t>>;
using Instant = std::chrono::steady_clock::time_point;

struct NetworkQualityData {
  std::optional<double> metered_throughput;  // channel Video's integer entry / 1,048,576
  double rtt = 0;                            // milliseconds
  double signal_rtt = 0;
  double last_rtt = 0;
  double throughput = 0;  // MB/s (bytes per second / 1,048,576)
  double last_throughput = 0;
  ResolvedAdapterType connection_type = ResolvedAdapterType::WiFi;
};

class NetworkQuality {
 public:
  NetworkQuality() = default;
  explicit NetworkQuality(ResolvedAdapterType type) : connection_type(type) {}
  ~NetworkQuality();
  NetworkQuality(NetworkQuality&&) = default;
  NetworkQuality& operator=(NetworkQuality&&) = default;

  static NetworkQualityLock default_network_quality_lock(ResolvedAdapterType type);

  void update_rtt(double sample, Instant now = std::chrono::steady_clock::now());
  void update_throughput(double sample);
  void check_rtt_jump(double sample) const;
  void check_rtt_high(Instant now = std::chrono::steady_clock::now());
  std::optional<std::chrono::steady_clock::duration> elapsed_time_since_rtt_update(
      Instant now = std::chrono::steady_clock::now()) const;

  // Snapshot; nothing while a writer holds the lock.
  static std::optional<NetworkQualityData> data(const NetworkQualityLock& lock);
  static void log_with_lock(const NetworkQualityLock& lock);

  void register_metered_throughput(protocol::Channel channel, MeteredThroughputLock value);
  void register_atomic_metered_throughput(protocol::Channel channel, AtomicMeteredThroughput value);
  // The registered float, when its lock can be read at once.
  std::optional<double> metered_throughput(protocol::Channel channel) const;
  std::optional<MeteredThroughputLock> metered_throughput_lock(protocol::Channel channel) const;
  std::optional<std::uint64_t> atomic_metered_throughput(protocol::Channel channel) const;

  std::string to_string() const;            // the one-line text form
  std::string to_string_alternate() const;  // the multi-line text form
  std::string debug() const;

  double rtt = 0.01;
  double signal_rtt = 0.03;
  double last_rtt = 0.01;
  double throughput_avg = 512000.0;
  double last_throughput = 512000.0;
  ResolvedAdapterType connection_type = ResolvedAdapterType::WiFi;
  std::map<protocol::Channel, MeteredThroughputLock> metered_throughput_map;
  std::map<protocol::Channel, AtomicMeteredThroughput> atomic_metered_throughput_map;
  std::optional<Instant> logged_rtt_instant;
  std::optional<Instant> rtt_updated_instant;
  // A stream link's local queue (none on the datagram path).
  SharedSendBacklog send_backlog;
};

}  // namespace sorvik_net::connectivity
