// Link-quality handles and snapshots: the reported connection type per adapter, the units, handles
// without a record, clones, and the null-handle answer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "sorvik/network_quality.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_ffi/server/network_quality.h"
#include "sorvik_utils/log.h"

namespace {

using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_net::connectivity::NetworkQuality;
using sorvik_net::connectivity::NetworkQualityLock;
using sorvik_net::connectivity::ResolvedAdapterType;

// The snapshot read through a fresh handle on `record`, released.
std::optional<sorvik_network_quality_t> read(const NetworkQualityLock& record) {
  // Lives on the stack and shares the record for the length of this call, so it is not passed to
  // the C function that frees handles.
  sorvik_network_quality_lock_t handle{record};
  sorvik_network_quality_t* out = nullptr;
  EXPECT_EQ(take(sorvik_session_get_network_quality(&handle, &out)), (Outcome{SorvikResultSuccess, {}}));
  // Nothing written means there was no snapshot, and the caller gets an empty optional. Otherwise
  // the values are copied out first, so the snapshot can be freed here and no test has to own it.
  if (out == nullptr) return std::nullopt;
  sorvik_network_quality_t copy = *out;
  sorvik_session_network_quality_free(out);
  return copy;
}

// Several adapters share one reported type: the three wired kinds all become Wired, and Ethernet
// together with WiFi is reported like WiFi alone. The two peer-to-peer kinds keep types of their
// own.
TEST(NetworkQualitySnapshot, ReportsEachAdapterAsItsConnectionType) {
  struct Case {
    ResolvedAdapterType adapter;
    sorvik_session_connection_type_t reported;
  };
  const Case cases[] = {
      {ResolvedAdapterType::WiFi, SorvikSessionConnectionTypeNet4},
      {ResolvedAdapterType::EthernetAndWiFi, SorvikSessionConnectionTypeNet4},
      {ResolvedAdapterType::Ethernet, SorvikSessionConnectionTypeWired},
      {ResolvedAdapterType::Thunderbolt, SorvikSessionConnectionTypeWired},
      {ResolvedAdapterType::USB, SorvikSessionConnectionTypeWired},
      {ResolvedAdapterType::P2PWiFi, SorvikSessionConnectionTypeP2PWiFi},
      {ResolvedAdapterType::P2PUSB, SorvikSessionConnectionTypeP2PUSB},
  };
  for (const Case& c : cases) {
    auto snapshot = read(NetworkQuality::default_network_quality_lock(c.adapter));
    // Has to stop the test, because the next line dereferences the optional.
    ASSERT_TRUE(snapshot);
    // The adapter is printed as a number so that a failure shows which row of the table it came
    // from.
    EXPECT_EQ(snapshot->connection_type, c.reported) << static_cast<int>(c.adapter);
  }
}

// Round trips are held in seconds and shown in milliseconds, so 10.0 stands for a stored 0.010 and
// 30.0 for 0.030. Throughput is passed on without scaling.
TEST(NetworkQualitySnapshot, UnmeasuredLinkShowsTheRecordsStartingValuesInMilliseconds) {
  auto snapshot = read(NetworkQuality::default_network_quality_lock(ResolvedAdapterType::Ethernet));
  ASSERT_TRUE(snapshot);
  EXPECT_DOUBLE_EQ(snapshot->rtt, 10.0);
  EXPECT_DOUBLE_EQ(snapshot->last_rtt, 10.0);
  EXPECT_DOUBLE_EQ(snapshot->signal_rtt, 30.0);
  EXPECT_DOUBLE_EQ(snapshot->throughput_avg, 512000.0);
  EXPECT_DOUBLE_EQ(snapshot->last_throughput, 512000.0);
}

// A second NetworkQuality gets the same samples directly and supplies the averaged values, so the
// test does not repeat the averaging formula. The last sample of each kind is checked against a
// plain number: 0.012 seconds reads as 12.0.
TEST(NetworkQualitySnapshot, FollowsSamplesFedThroughTheRecordsUpdates) {
  NetworkQualityLock record = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::P2PWiFi);
  NetworkQuality expected(ResolvedAdapterType::P2PWiFi);
  for (double rtt : {0.020, 0.045, 0.012}) {
    // The write lock is held by a temporary and ends with this statement. Were it kept, the
    // snapshot further down could not get its read lock.
    record->write()->update_rtt(rtt);
    expected.update_rtt(rtt);
  }
  for (double throughput : {2.0e6, 3.5e6}) {
    record->write()->update_throughput(throughput);
    expected.update_throughput(throughput);
  }
  auto snapshot = read(record);
  ASSERT_TRUE(snapshot);
  EXPECT_DOUBLE_EQ(snapshot->rtt, expected.rtt * 1000.0);
  EXPECT_DOUBLE_EQ(snapshot->last_rtt, 12.0);
  EXPECT_DOUBLE_EQ(snapshot->signal_rtt, expected.signal_rtt * 1000.0);
  EXPECT_DOUBLE_EQ(snapshot->throughput_avg, expected.throughput_avg);
  EXPECT_DOUBLE_EQ(snapshot->last_throughput, 3.5e6);
  EXPECT_EQ(snapshot->connection_type, SorvikSessionConnectionTypeP2PWiFi);
}

// Success alone does not promise a snapshot, so a caller has to set its out pointer beforehand and
// look at it afterwards.
TEST(NetworkQualityHandle, HandleWithoutARecordSucceedsAndWritesNothing) {
  sorvik_network_quality_lock_t empty{};
  // An address that is known and not null, used as a marker and not dereferenced. If the out
  // pointer still holds it after the call, nothing was written, not even null.
  auto* sentinel = reinterpret_cast<sorvik_network_quality_t*>(&empty);
  sorvik_network_quality_t* out = sentinel;
  EXPECT_EQ(take(sorvik_session_get_network_quality(&empty, &out)), (Outcome{SorvikResultSuccess, {}}));
  EXPECT_EQ(out, sentinel);

  // Cloning an empty handle still gives a real handle, which reads as empty like its source and
  // has to be freed.
  sorvik_network_quality_lock_t* clone = nullptr;
  ASSERT_EQ(take(sorvik_session_network_quality_lock_clone(&empty, &clone)).code, SorvikResultSuccess);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(take(sorvik_session_get_network_quality(clone, &out)).code, SorvikResultSuccess);
  EXPECT_EQ(out, sentinel);
  sorvik_session_network_quality_lock_free(clone);
}

TEST(NetworkQualityHandle, RecordWhoseWriterFailedGivesNoSnapshot) {
  NetworkQualityLock record = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  // The exception leaves the block while the write guard is alive, so the guard is released during
  // unwinding. This marks the record as failed, though the update itself had gone through.
  EXPECT_THROW(
      {
        auto write = record->write();
        write->update_rtt(0.5);
        throw std::runtime_error("transport failed mid-update");
      },
      std::runtime_error);
  sorvik_network_quality_lock_t handle{record};
  auto* sentinel = reinterpret_cast<sorvik_network_quality_t*>(&handle);
  sorvik_network_quality_t* out = sentinel;
  // A failed writer looks to the caller just like a handle without a record: success, with the out
  // pointer left as it was.
  EXPECT_EQ(take(sorvik_session_get_network_quality(&handle, &out)), (Outcome{SorvikResultSuccess, {}}));
  EXPECT_EQ(out, sentinel);
  EXPECT_TRUE(record->try_write().has_value());  // the read lock was let go
}

// Each handle owns its own share of the record, so the record ends with the last handle and not
// with the first one freed.
TEST(NetworkQualityHandle, FreeingACloneLeavesTheOriginalReadingTheLiveRecord) {
  NetworkQualityLock record = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  std::weak_ptr watch = record;
  // Made with new because it is later given to the C function that frees handles, unlike the stack
  // handles in the other tests.
  auto* original = new sorvik_network_quality_lock_t{record};
  // From here the handle is the record's one owner, which lets the weak pointer show what each
  // release does.
  record.reset();

  sorvik_network_quality_lock_t* clone = nullptr;
  ASSERT_EQ(take(sorvik_session_network_quality_lock_clone(original, &clone)), (Outcome{SorvikResultSuccess, {}}));
  sorvik_session_network_quality_lock_free(clone);
  ASSERT_FALSE(watch.expired());

  // The temporary shared pointer keeps the record alive through the update. It is gone at the end
  // of the statement, after the write guard, and so does not affect the lifetime checks below.
  watch.lock()->write()->update_throughput(1.0e6);
  sorvik_network_quality_t* out = nullptr;
  ASSERT_EQ(take(sorvik_session_get_network_quality(original, &out)).code, SorvikResultSuccess);
  ASSERT_NE(out, nullptr);
  EXPECT_DOUBLE_EQ(out->last_throughput, 1.0e6);
  sorvik_session_network_quality_free(out);

  sorvik_session_network_quality_lock_free(original);
  EXPECT_TRUE(watch.expired());
}

// A null handle is answered by the code alone, with no message to fetch; the explanation goes to
// the log instead. Both calls leave their out pointer unwritten.
TEST(NetworkQualityHandle, NullHandleGivesMinusOneWithAnErrorLineAndNoMessage) {
  sorvik_utils::log::ScopedCapture logs(sorvik_utils::log::Level::Error);
  auto* sentinel = reinterpret_cast<sorvik_network_quality_t*>(&logs);
  sorvik_network_quality_t* out = sentinel;
  EXPECT_EQ(take(sorvik_session_get_network_quality(nullptr, &out)), (Outcome{SorvikResultInvalidArgument, {}}));
  EXPECT_EQ(out, sentinel);
  sorvik_network_quality_lock_t* clone = nullptr;
  EXPECT_EQ(take(sorvik_session_network_quality_lock_clone(nullptr, &clone)), (Outcome{SorvikResultInvalidArgument, {}}));
  EXPECT_EQ(clone, nullptr);
  // One line from the read and one from the clone.
  EXPECT_EQ(logs.count("Invalid network quality lock argument"), 2u);

  // Both release functions must accept null and simply return, so callers need no check of their
  // own before freeing.
  sorvik_session_network_quality_free(nullptr);
  sorvik_session_network_quality_lock_free(nullptr);
}

}  // namespace
