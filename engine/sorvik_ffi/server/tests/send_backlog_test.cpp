// A stream link's send backlog read through a link-quality handle: the write thread's figures with
// the queue counted at the read, none off a stream link or before a write, the kernel's estimates
// taken once and the newest kept when they do not fit.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "sorvik/network_quality.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_ffi/server/network_quality.h"

namespace {

using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_net::connectivity::NetworkQuality;
using sorvik_net::connectivity::NetworkQualityLock;
using sorvik_net::connectivity::ResolvedAdapterType;
using sorvik_net::connectivity::SendBacklog;

sorvik_send_backlog_t read(const sorvik_network_quality_lock_t& handle) {
  sorvik_send_backlog_t out;
  out.stream = 7;  // a stale value the call must clear
  EXPECT_EQ(take(sorvik_session_get_send_backlog(&handle, &out)), (Outcome{SorvikResultSuccess, {}}));
  return out;
}

// The fill value -1 and the count 99 are markers: a call that left count alone would return 99
// entries and fail the comparison in the test.
std::vector<double> take_rates(const sorvik_network_quality_lock_t& handle, size_t capacity) {
  std::vector<double> rates(capacity, -1);
  size_t count = 99;
  EXPECT_EQ(take(sorvik_session_take_delivery_rates(&handle, rates.data(), capacity, &count)),
            (Outcome{SorvikResultSuccess, {}}));
  rates.resize(count);
  return rates;
}

TEST(SendBacklogExport, AStreamLinksWritesAndQueueAsTheWriteThreadPublishedThem) {
  NetworkQualityLock record = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  auto backlog = std::make_shared<SendBacklog>();
  // The write guard is a temporary, so the lock is free again at the end of the statement, before
  // the reads below need it. The test keeps its own reference to the backlog, to act as the write
  // thread.
  record->write()->send_backlog = backlog;
  sorvik_network_quality_lock_t handle{record};

  // A backlog that is attached but not yet written to already marks the link as a stream, while
  // measured stays 0.
  const auto before = read(handle);
  EXPECT_EQ(before.stream, 1);
  EXPECT_EQ(before.measured, 0);
  EXPECT_EQ(before.written, 0u);

  const auto at = std::chrono::steady_clock::now();
  std::size_t queued = 3;
  // Captures queued by reference, so the test can change the queue's length without another
  // publish.
  backlog->watch_queue([&] { return queued; });
  backlog->publish(at, 1'000'000, 20'000, 1'000);
  auto now = read(handle);
  EXPECT_EQ(now.measured, 1);
  EXPECT_EQ(now.at_ns, std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
  EXPECT_EQ(now.written, 1'000'000u);
  // The waiting figure is the published 20,000 plus 3 queued items at 1,000 each.
  EXPECT_EQ(now.waiting, 23'000u);
  queued = 0;  // the queue is counted at each read, even while the last write is the same
  EXPECT_EQ(read(handle).waiting, 20'000u);
}

TEST(SendBacklogExport, NoBacklogOffAStreamLinkWithoutARecordOrOnAPoisonedOne) {
  NetworkQualityLock datagram = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  sorvik_network_quality_lock_t off_stream{datagram};
  sorvik_network_quality_lock_t empty{};
  NetworkQualityLock poisoned = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  // This record does have a backlog, so the poisoned lock alone can be the reason that none is
  // reported.
  poisoned->write()->send_backlog = std::make_shared<SendBacklog>();
  // The exception unwinds the scope while the write guard is held, and that poisons the lock.
  EXPECT_THROW(
      {
        auto write = poisoned->write();
        throw std::runtime_error("failed mid-update");
      },
      std::runtime_error);
  sorvik_network_quality_lock_t poisoned_handle{poisoned};
  // These cases are answered with success and empty figures, not with an error; the two helpers
  // check the code themselves.
  for (const auto* handle : {&off_stream, &empty, &poisoned_handle}) {
    const auto out = read(*handle);
    EXPECT_EQ(out.stream, 0);
    EXPECT_EQ(out.measured, 0);
    EXPECT_TRUE(take_rates(*handle, 4).empty());
  }
}

TEST(SendBacklogExport, DeliveryRatesAreTakenOnceTheNewestKept) {
  NetworkQualityLock record = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::Ethernet);
  auto backlog = std::make_shared<SendBacklog>();
  record->write()->send_backlog = backlog;
  sorvik_network_quality_lock_t handle{record};
  for (double rate : {1.0e6, 2.0e6, 3.0e6}) backlog->add_delivery_rate(rate);
  // Three rates meet room for two: the oldest, 1.0e6, is dropped and the rest come in the order
  // they were added. The next take is empty, so the dropped rate is not kept for later.
  EXPECT_EQ(take_rates(handle, 2), (std::vector<double>{2.0e6, 3.0e6}));
  EXPECT_TRUE(take_rates(handle, 2).empty());
  backlog->add_delivery_rate(4.0e6);
  EXPECT_EQ(take_rates(handle, 8), (std::vector<double>{4.0e6}));
}

TEST(SendBacklogExport, NullArgumentsAreRefused) {
  sorvik_network_quality_lock_t empty{};
  sorvik_send_backlog_t out{};
  size_t count = 0;
  double rate = 0;
  EXPECT_EQ(take(sorvik_session_get_send_backlog(nullptr, &out)).code, SorvikResultInvalidArgument);
  EXPECT_EQ(take(sorvik_session_get_send_backlog(&empty, nullptr)).code, SorvikResultInvalidArgument);
  EXPECT_EQ(take(sorvik_session_take_delivery_rates(nullptr, &rate, 1, &count)).code, SorvikResultInvalidArgument);
  EXPECT_EQ(take(sorvik_session_take_delivery_rates(&empty, nullptr, 1, &count)).code, SorvikResultInvalidArgument);
  EXPECT_EQ(take(sorvik_session_take_delivery_rates(&empty, &rate, 1, nullptr)).code, SorvikResultInvalidArgument);
  // With a capacity of 0 there is nothing to write, so a null array is accepted.
  EXPECT_EQ(take(sorvik_session_take_delivery_rates(&empty, nullptr, 0, &count)).code, SorvikResultSuccess);
}

}  // namespace
