// Simulated time, a recording datagram sender that can be held full, a scripted rate control and
// encoder items of chosen sizes, all writing one timeline of sends and interval ends.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvik_services_server/video/integrated_meter/integrated_meter.h"

namespace sorvik_services_server::video::integrated_meter::testing {

namespace outbound = sorvik_codec::encoder::encoder_inner::outbound;
using sorvik_codec::tiles::compressed_tile::CompressedTile;
using sorvik_net::connectivity::NetworkQuality;

// The log target the meter writes its lines under.
inline constexpr std::string_view kMeterTarget = "sorvik_services_server::video::integrated_meter";

// Each reading costs a microsecond, as a polling loop's reads do; a sleep moves time on exactly.
class SimClock final : public MeterClock {
 public:
  static constexpr Duration kReadCost{1'000};

  Instant now() const override {
    std::lock_guard lock(mutex_);
    now_ += kReadCost;
    return now_;
  }
  void sleep_for(Duration duration) const override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    now_ += duration;
  }
  void advance(Duration duration) const {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  mutable Instant now_{std::chrono::hours(1)};
  mutable std::vector<Duration> sleeps_;
};

struct Entry {
  enum class Kind { Sent, Refused, IntervalEnd };
  Kind kind;
  Instant at;
  std::uint32_t message_id = 0;
  std::uint8_t message_type = 0;
  std::size_t bytes = 0;             // wire size of the message
  const std::uint8_t* payload = nullptr;
  std::uint64_t budget = 0;          // at an interval end: the budget before the update
};

class Timeline {
 public:
  void add(Entry entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // The sends (refused ones too when asked) of each interval, the last one possibly unfinished.
  std::vector<std::vector<Entry>> intervals(bool with_refused = false) const {
    std::vector<std::vector<Entry>> out(1);
    for (const auto& e : entries()) {
      if (e.kind == Entry::Kind::IntervalEnd) {
        out.emplace_back();
      } else if (e.kind == Entry::Kind::Sent || with_refused) {
        out.back().push_back(e);
      }
    }
    return out;
  }
  std::vector<Entry> of_kind(Entry::Kind kind) const {
    std::vector<Entry> out;
    for (const auto& e : entries())
      if (e.kind == kind) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

inline Entry entry_for(Entry::Kind kind, Instant at, const SocketSendEvent& event) {
  Entry e{kind, at};
  if (const auto* service = std::get_if<SocketSendEvent::Service>(&event.value)) {
    e.message_id = service->message.message_id;
    e.message_type = service->message.message.header.msg_type;
    e.bytes = service->message.message.size_of();
    e.payload = service->message.message.message_payload_slice().data();
  }
  return e;
}

// Accepts the first `accepted` sends (all when none), then stays full: each refused send takes the
// whole timeout of simulated time, as a full channel does.
class RecordingSender final : public DatagramSender {
 public:
  RecordingSender(std::shared_ptr<const SimClock> clock, std::shared_ptr<Timeline> timeline,
                  std::optional<std::size_t> accepted = std::nullopt)
      : clock_(std::move(clock)), timeline_(std::move(timeline)), accepted_(accepted) {}

  std::expected<void, SendFailure> send(SocketSendEvent event, Duration timeout) override {
    ++attempts_;
    if (on_attempt) on_attempt(attempts_);
    if (!accepted_ || sent_.size() < *accepted_) {
      timeline_->add(entry_for(Entry::Kind::Sent, clock_->now(), event));
      sent_.push_back(std::move(event));
      return {};
    }
    clock_->advance(timeout);
    timeline_->add(entry_for(Entry::Kind::Refused, clock_->now(), event));
    return std::unexpected(SendFailure{std::move(event), "timed out waiting on send operation"});
  }

  std::function<void(std::size_t attempt)> on_attempt;
  const std::vector<SocketSendEvent>& sent() const { return sent_; }

 private:
  std::shared_ptr<const SimClock> clock_;
  std::shared_ptr<Timeline> timeline_;
  std::optional<std::size_t> accepted_;
  std::size_t attempts_ = 0;
  std::vector<SocketSendEvent> sent_;
};

// Rate controls that answer budget(n) at their n-th interval end (counting from 0 across every
// rate control made), recording each end and each creation.
struct ScriptedRates {
  std::shared_ptr<const MeterClock> clock;
  std::shared_ptr<Timeline> timeline;
  AtomicMeteredThroughput budget;  // read at each end, to record the value before the update
  std::function<std::uint64_t(std::size_t)> answer;
  std::vector<std::pair<ResolvedAdapterType, std::optional<double>>> made;
  std::size_t calls = 0;
  std::vector<double> loss_shares;  // each one handed over, in order
  std::vector<double> send_fills;   // each interval's bytes sent over those allowed, in order

  RateControlFactory factory() {
    return [this](ResolvedAdapterType type, std::optional<double> initial) -> std::unique_ptr<MeterRateControl> {
      made.emplace_back(type, initial);
      return std::make_unique<Control>(this);
    };
  }

 private:
  struct Control final : MeterRateControl {
    explicit Control(ScriptedRates* owner) : owner(owner) {}
    std::uint64_t metered_throughput(const NetworkQualityLock&) override {
      Entry e{Entry::Kind::IntervalEnd, owner->clock->now()};
      e.budget = owner->budget->load();
      owner->timeline->add(e);
      return owner->answer(owner->calls++);
    }
    void set_loss_share(double share) override { owner->loss_shares.push_back(share); }
    void add_send_interval(double sent_bytes, double allowed_bytes) override {
      owner->send_fills.push_back(sent_bytes / allowed_bytes);
    }
    ScriptedRates* owner;
  };
};

// Rate controls that always answer `rate`.
inline RateControlFactory constant_rates(std::uint64_t rate) {
  struct Control final : MeterRateControl {
    explicit Control(std::uint64_t rate) : rate(rate) {}
    std::uint64_t metered_throughput(const NetworkQualityLock&) override { return rate; }
    std::uint64_t rate;
  };
  return [rate](ResolvedAdapterType, std::optional<double>) -> std::unique_ptr<MeterRateControl> {
    return std::make_unique<Control>(rate);
  };
}

// A compressed tile of `wire_size` bytes on the wire (4 of them the message header), naming
// column and row.
inline CompressedTile tile_of(std::size_t wire_size, std::uint8_t column, std::uint8_t row) {
  std::vector<std::uint8_t> bytes(wire_size - 4, 0xA5);
  bytes[1] = column;
  bytes[2] = row;
  bytes[3] = 3;
  return CompressedTile(std::move(bytes));
}
inline EncoderOutboundQueueData tile_item(std::size_t wire_size, std::uint16_t n) {
  return outbound::Tile{tile_of(wire_size, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)), 1, false};
}
inline EncoderOutboundQueueData segment_item(std::size_t wire_size) {
  return outbound::H264Segment{{std::vector<std::uint8_t>(wire_size - 4, 0x42)}, 1, 0};
}
inline std::uint32_t tile_id(std::uint16_t n) { return (3u << 16) | n; }

inline StateTree temporary_tree() {
  auto tree = GlobalState::temporary();
  if (!tree) throw std::runtime_error("no temporary state tree");
  return std::make_shared<const GlobalState>(std::move(*tree));
}

}  // namespace sorvik_services_server::video::integrated_meter::testing
