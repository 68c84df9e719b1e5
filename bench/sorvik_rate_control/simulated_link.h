// The simulated link of the convergence tables (bench_rate_convergence, bench_app_rate_convergence)
// and the table itself, in link time: the meter asks for the metered throughput every 1/60 s and
// the machine passes every 5 ms, both on one simulated clock, so minutes of link time run in
// milliseconds.
//
// The link: capacity C, loss share p, a 4 ms base round-trip time and a bottleneck queue in front
// of C. Each interval the sender puts the budget M into the queue, the link drains C from it, and
// the queue's wait (queue / C) adds to the round-trip time; the queue holds at most 250 ms of C
// (the rest is dropped). The pulse reports delivered = min(M, C)·(1 − p) and the round-trip time
// as the raw values, and their running averages (1/8 weight) as the smoothed ones; the share lost
// (p, and what the full queue dropped) is the loss share.
//
// found/C is the highest budget from the rate control's first finding of the link (its first
// standing queue or heavy loss), once that finding's cuts have brought the budget under C, to the
// minute's end: the probe that finds the link crosses C, what follows should not. A 300 s run
// beside it counts the findings and shows the slow re-probes of a steady link; both count the link
// time the budget spends above C.
//
// A rate control under test is driven through a Drive: run(intervals) → Reading (the budget and
// the round-trip time after the last), findings(), set_capacity(C).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace bench_rate {

constexpr double kMB = 1'000'000;
constexpr double kBaseRtt = 0.004;
constexpr double kQueueLimitSeconds = 0.25;
constexpr double kSmoothing = 1.0 / 8;
constexpr std::int64_t kPassNs = 5'000'000;
constexpr double kIntervalSeconds = 1.0 / 60;

struct Reading {
  double metered;
  double rtt;
};

// The bottleneck and what the pulse reports of it.
class LinkModel {
 public:
  LinkModel(double capacity, double loss) : capacity_(capacity), loss_(loss) {}

  void set_capacity(double capacity) { capacity_ = capacity; }

  // One meter interval at `budget` bytes a second.
  void carry(double budget) {
    queue_ += budget * kIntervalSeconds;
    queue_ -= std::min(queue_, capacity_ * kIntervalSeconds);
    const double overflow = std::max(0.0, queue_ - capacity_ * kQueueLimitSeconds);
    queue_ -= overflow;
    const double sent = budget * kIntervalSeconds;
    loss_share_ = sent > 0 ? std::min(1.0, loss_ + overflow / sent) : 0;
    rtt_ = kBaseRtt + queue_ / capacity_;
    delivered_ = std::min(budget, capacity_) * (1 - loss_);
    smoothed_rtt_ += kSmoothing * (rtt_ - smoothed_rtt_);
    smoothed_delivered_ += kSmoothing * (delivered_ - smoothed_delivered_);
  }

  double rtt() const { return rtt_; }
  double delivered() const { return delivered_; }
  double smoothed_rtt() const { return smoothed_rtt_; }
  double smoothed_delivered() const { return smoothed_delivered_; }
  double loss_share() const { return loss_share_; }

 private:
  double capacity_;
  double loss_;
  double queue_ = 0;
  double rtt_ = kBaseRtt;
  double delivered_ = 0;
  double smoothed_rtt_ = 0;
  double smoothed_delivered_ = 0;
  double loss_share_ = 0;
};

// The curve's points, in seconds of link time since the start (or the drop).
constexpr int kPoints[] = {1, 2, 5, 10, 20, 30, 60};
// A longer run shows the found level's slow re-probes of a steady link.
constexpr int kLongSeconds = 300;

struct Row {
  std::string link;
  std::vector<Reading> points;
  double low, high;  // the budget's least and greatest value over the last 10 s of the minute
  double target;
  double capacity;
  // From the first finding of the link (its first queue or heavy loss), once its cuts brought the
  // budget under C: the highest budget, in the minute and in kLongSeconds, and the findings in
  // kLongSeconds.
  std::optional<double> found_at, after_found, after_found_long;
  double before_found = 0;  // the highest budget until then: the probe that found the link
  std::uint64_t findings_long = 0;
  // Link time with the budget above C, in the minute and in kLongSeconds.
  double above_minute = 0, above_long = 0;
};

inline void print(const std::vector<Row>& rows) {
  std::printf("%-34s %12s", "link (interface, C, p)", "C(1-p)");
  for (int t : kPoints) std::printf(" %7ds", t);
  std::printf(" %17s %9s %11s\n", "50-60 s low-high", "RTT 60 s", "found/C");
  for (const Row& r : rows) {
    std::printf("%-34s %12.0f", r.link.c_str(), r.target);
    for (const Reading& p : r.points) std::printf(" %8.3f", p.metered / r.target);
    std::printf("     %5.3f-%5.3f %7.1fms", r.low / r.target, r.high / r.target, r.points.back().rtt * 1000);
    if (r.after_found) {
      std::printf(" %11.4f\n", *r.after_found / r.capacity);
    } else {
      std::printf(" %11s\n", "not found");
    }
  }
  std::printf("\nbudgets as a share of C(1-p); the high end and found/C as a share of C. found/C: the highest\n");
  std::printf("budget from the first finding of the link (its first queue), once its cuts brought the budget\n");
  std::printf("under C, to 60 s. Over %d s: the findings, and the highest budget from the first one on:\n",
              kLongSeconds);
  for (const Row& r : rows) {
    std::printf("  %-34s high/C %6.4f", r.link.c_str(), r.high / r.capacity);
    if (r.found_at) {
      std::printf("  found, under C at %5.2f s, highest before / C %6.4f; %3d s: %3llu findings, "
                  "highest after the first / C %6.4f; above C %5.2f s in 60 s, %5.2f s in %d s\n",
                  *r.found_at, r.before_found / r.capacity, kLongSeconds,
                  static_cast<unsigned long long>(r.findings_long), *r.after_found_long / r.capacity,
                  r.above_minute, r.above_long, kLongSeconds);
    } else {
      std::printf("  not found\n");
    }
  }
}

template <typename Drive>
Row curve(const char* name, Drive& link, double capacity, double loss) {
  Row row{name, {}, 0, 0, capacity * (1 - loss), capacity, {}, {}, {}, 0, 0, 0, 0};
  const std::uint64_t findings_before = link.findings();
  std::size_t next_point = 0;
  for (int interval = 1; interval <= kLongSeconds * 60; ++interval) {
    const Reading reading = link.run(1);
    const double seconds = interval / 60.0;
    if (!row.found_at && link.findings() > findings_before && reading.metered < capacity) row.found_at = seconds;
    if (!row.found_at) row.before_found = std::max(row.before_found, reading.metered);
    if (reading.metered > capacity) {
      row.above_long += 1.0 / 60;
      if (interval <= 60 * 60) row.above_minute += 1.0 / 60;
    }
    if (row.found_at) {
      row.after_found_long = std::max(row.after_found_long.value_or(0), reading.metered);
      if (interval <= 60 * 60) row.after_found = row.after_found_long;
    }
    if (interval > 50 * 60 && interval <= 60 * 60) {
      row.low = interval == 50 * 60 + 1 ? reading.metered : std::min(row.low, reading.metered);
      row.high = std::max(row.high, reading.metered);
    }
    if (next_point < std::size(kPoints) && interval == kPoints[next_point] * 60) {
      row.points.push_back(reading);
      ++next_point;
    }
  }
  row.findings_long = link.findings() - findings_before;
  return row;
}


// The links of the table, each made by `make(capacity, loss, wired)`; the drop row after 60 s at
// 10 MB/s.
template <typename Make>
std::vector<Row> rows(const Make& make) {
  const auto steady = [&](const char* name, bool wired, double capacity, double loss) {
    auto link = make(capacity, loss, wired);
    return curve(name, *link, capacity, loss);
  };
  auto dropping = make(10 * kMB, 0.0, false);
  dropping->run(3600);
  dropping->set_capacity(2 * kMB);
  return {steady("Wired, 50 MB/s, 0 %", true, 50 * kMB, 0), steady("Wifi, 2 MB/s, 1 %", false, 2 * kMB, 0.01),
          steady("Wifi, 10 MB/s, 0 %", false, 10 * kMB, 0), steady("Wifi, 10 MB/s, 5 %", false, 10 * kMB, 0.05),
          curve("Wifi, 10 -> 2 MB/s, 0 %", *dropping, 2 * kMB, 0)};
}

inline void print_heading() {
  std::printf("Metered throughput after t seconds of link time (60 meter intervals a second) as a share of\n");
  std::printf("C(1-p); 1 MB = 10^6 bytes. The drop row counts t from the drop, after 60 s at 10 MB/s.\n\n");
}

}  // namespace bench_rate
