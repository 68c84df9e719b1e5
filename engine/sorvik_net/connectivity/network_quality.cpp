/*
 * Keeps running figures for one link and turns them into snapshots and text. Samples are held in
 * seconds and bytes per second; data() and the two to_string forms convert them when read. The
 * instance methods don't lock the record, so callers hold its lock, for writing when they update
 * or register. The static data() and log_with_lock() try for a read lock themselves and give up
 * rather than wait.
 */
#include "sorvik_net/connectivity/network_quality.h"

#include <fmt/core.h>

#include <exception>

#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::connectivity {

namespace {
constexpr std::string_view kNetworkQualityTarget = "sorvik_net::connectivity::network_quality";
// Divisor behind the MB/s figures: the starting 512000 bytes per second reads as 0.49.
constexpr double kMiB = 1048576.0;

// An old value of exactly 0 counts as no value yet, so the sample is then taken whole.
double average(double old, double sample, double alpha) { return old == 0.0 ? sample : old * (1 - alpha) + sample * alpha; }
}  // namespace

NetworkQuality::~NetworkQuality() {
  if (std::uncaught_exceptions() > 0) {
    auto name = sorvik_utils::thread::current_name();
    sorvik_utils::log::warn(kNetworkQualityTarget, "Network quality drop'd while thread panicking/unwinding: `{}`",
                            name.empty() ? std::string("None") : fmt::format("Some(\"{}\")", name));
  }
}

NetworkQualityLock NetworkQuality::default_network_quality_lock(ResolvedAdapterType type) {
  return std::make_shared<sorvik_utils::sync::RwLocked<NetworkQuality>>(std::in_place, type);
}

// Both averages take the same sample but react at different speeds. From the starting values, a
// sample of 0.05 moves rtt from 0.01 to 0.014 and signal_rtt from 0.03 to only 0.0302.
void NetworkQuality::update_rtt(double sample, Instant now) {
  rtt_updated_instant = now;
  last_rtt = sample;
  rtt = average(rtt, sample, 0.1);
  signal_rtt = average(signal_rtt, sample, 0.01);
}

void NetworkQuality::update_throughput(double sample) {
  last_throughput = sample;
  throughput_avg = average(throughput_avg, sample, 0.1);
}

// Has to run before update_rtt takes the same sample. With rtt at 0.01, a sample of 1.0 reaches
// the limit; once averaged in, rtt is 0.109 and the limit 10.9, so the jump would go unseen.
void NetworkQuality::check_rtt_jump(double sample) const {
  if (rtt > 0.0 && sample >= rtt * 100.0) {
    sorvik_utils::log::warn(kNetworkQualityTarget, "Network Quality RTT jumped {}x: {:.4f} -> {:.4f}", 100, rtt, sample);
  }
}

// Warns above 100 ms, at most once per second. It records the time of the line, so it needs write
// access to the record.
void NetworkQuality::check_rtt_high(Instant now) {
  if (rtt <= 0.1) return;
  if (logged_rtt_instant && now - *logged_rtt_instant <= std::chrono::seconds(1)) return;
  logged_rtt_instant = now;
  sorvik_utils::log::warn(kNetworkQualityTarget, "Network quality RTT for `{}` considered high: {:.4f}",
                          adapter_type_name(connection_type), rtt);
}

// Nothing until the first update_rtt; the starting rtt values don't count as an update.
std::optional<std::chrono::steady_clock::duration> NetworkQuality::elapsed_time_since_rtt_update(Instant now) const {
  if (!rtt_updated_instant) return std::nullopt;
  return now - *rtt_updated_instant;
}

std::optional<NetworkQualityData> NetworkQuality::data(const NetworkQualityLock& lock) {
  auto guard = lock->try_read();
  if (!guard) return std::nullopt;
  const NetworkQuality& q = **guard;
  NetworkQualityData d;
  // Reads the atomic entry only, so a float registered for Video doesn't appear here. Without an
  // atomic entry the field stays empty while the rest is filled in.
  if (auto v = q.atomic_metered_throughput(protocol::Channel::Video)) d.metered_throughput = static_cast<double>(*v) / kMiB;
  d.rtt = q.rtt * 1000;
  d.signal_rtt = q.signal_rtt * 1000;
  d.last_rtt = q.last_rtt * 1000;
  d.throughput = q.throughput_avg / kMiB;
  d.last_throughput = q.last_throughput / kMiB;
  d.connection_type = q.connection_type;
  return d;
}

void NetworkQuality::log_with_lock(const NetworkQualityLock& lock) {
  auto guard = lock->try_read();
  if (!guard) return;
  sorvik_utils::log::info(kNetworkQualityTarget, "{}", (*guard)->to_string_alternate());
}

// A second registration replaces the first; holders of the earlier pointer keep it, but it is no
// longer read from here.
void NetworkQuality::register_metered_throughput(protocol::Channel channel, MeteredThroughputLock value) {
  metered_throughput_map.insert_or_assign(channel, std::move(value));
}

void NetworkQuality::register_atomic_metered_throughput(protocol::Channel channel, AtomicMeteredThroughput value) {
  atomic_metered_throughput_map.insert_or_assign(channel, std::move(value));
}

// Nothing can mean two things: no entry for the channel, or an entry whose own lock is being
// written at this moment.
std::optional<double> NetworkQuality::metered_throughput(protocol::Channel channel) const {
  auto it = metered_throughput_map.find(channel);
  if (it == metered_throughput_map.end()) return std::nullopt;
  auto guard = it->second->try_read();
  if (!guard) return std::nullopt;
  return **guard;
}

// Hands out shared ownership, so the caller can use the value's lock after letting go of the
// record's.
std::optional<MeteredThroughputLock> NetworkQuality::metered_throughput_lock(protocol::Channel channel) const {
  auto it = metered_throughput_map.find(channel);
  if (it == metered_throughput_map.end()) return std::nullopt;
  return it->second;
}

// Here nothing means only that the channel has no entry, as an atomic load can't be refused. The
// registered pointer must not be null.
std::optional<std::uint64_t> NetworkQuality::atomic_metered_throughput(protocol::Channel channel) const {
  auto it = atomic_metered_throughput_map.find(channel);
  if (it == atomic_metered_throughput_map.end()) return std::nullopt;
  return it->second->load();
}

std::string NetworkQuality::to_string() const {
  return fmt::format(
      "Network Quality \u2013 last RTT: {:.2f}ms, Avg RTT (short-term): {:.2f}ms, Signal RTT (long-term avg): {:.2f}ms, "
      "Throughput (short-term avg): {:.2f}MB/s",
      last_rtt * 1000, rtt * 1000, signal_rtt * 1000, throughput_avg / kMiB);
}

// Starts with a line break so that the block begins below the log line's prefix. Elapsed time is
// taken at the call: 1.5 seconds prints as Some(1.500000000s).
std::string NetworkQuality::to_string_alternate() const {
  std::string elapsed = "None";
  if (auto e = elapsed_time_since_rtt_update()) {
    elapsed = fmt::format("Some({:.9f}s)", std::chrono::duration<double>(*e).count());
  }
  const std::string pad(8, ' ');
  return fmt::format(
      "\nNetwork Quality:\n{0}Connection: {1}\n{0}Last RTT: {2:.2f}ms\n{0}Avg RTT (short-term): {3:.2f}ms\n{0}Signal RTT "
      "(long-term avg): {4:.2f}ms\n{0}Last Throughput: {5:.2f}MB/s ({6:.2f} bytes/s)\n{0}Throughput (short-term avg): "
      "{7:.2f}MB/s ({8:.2f} bytes/s)\n{9}Elapsed time since last update: {10}",
      pad, adapter_type_name(connection_type), last_rtt * 1000, rtt * 1000, signal_rtt * 1000, last_throughput / kMiB,
      last_throughput, throughput_avg / kMiB, throughput_avg, std::string(12, ' '), elapsed);
}

// Prints raw seconds and bytes per second, and shows the maps and instants only as sizes and as
// set or not set.
std::string NetworkQuality::debug() const {
  return fmt::format(
      "NetworkQuality {{ rtt: {}, signal_rtt: {}, last_rtt: {}, throughput_avg: {}, last_throughput: {}, "
      "connection_type: {}, metered_throughput: {} entries, atomic_metered_throughput: {} entries, logged_rtt_instant: "
      "{}, rtt_updated_instant: {} }}",
      rtt, signal_rtt, last_rtt, throughput_avg, last_throughput, adapter_type_name(connection_type),
      metered_throughput_map.size(), atomic_metered_throughput_map.size(), logged_rtt_instant ? "Some(..)" : "None",
      rtt_updated_instant ? "Some(..)" : "None");
}

}  // namespace sorvik_net::connectivity
