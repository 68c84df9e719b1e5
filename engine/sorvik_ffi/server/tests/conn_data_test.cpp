// The connection data built from the manager's ConnectionData: its release, the input receivers
// drawing from one queue until the services end, the link-quality handle outliving the record,
// and the argument checks in order.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "sorvik/conn_data.h"
#include "sorvik/network_quality.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_ffi/server/conn_data.h"
#include "sorvik_ffi/shared/tests/session_fixture.h"
#include "sorvik_utils/log.h"

namespace {

using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_net::connectivity::NetworkQuality;
using sorvik_net::connectivity::NetworkQualityLock;
using sorvik_net::connectivity::ResolvedAdapterType;
using sorvik_services_shared::event::Event;
using sorvik_services_shared::event::EventType;
using Record = std::array<std::uint8_t, SORVIK_INPUT_EVENT_SIZE>;

// Compared with the returned message and also searched for in the captured log, so a change of
// wording has to be made in both the library and here.
constexpr std::string_view kDisconnected =
    "failed to recv ffi input rx: receiving on an empty and disconnected channel";

// A connection as the manager hands it out, with the input service's sending end and the quality
// record kept by the test.
struct Connection {
  // Optional so that a test can destroy the sending end with reset() while the Connection lives
  // on; that is how the tests play the end of the services.
  std::optional<sorvik_utils::channel::Sender<Event>> input;
  // Shared with the connection data: make() passes a copy of the pointer, so an update made here
  // shows through handles taken from the data.
  NetworkQualityLock quality = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  // A plain pointer that Connection does not release. Each test frees it through the C interface,
  // at the moment that suits what it checks.
  sorvik_conn_data_t* data = nullptr;

  // The capacity bounds the input queue. The default of 64 leaves room for tests that send a few
  // records before anything receives them.
  static Connection make(std::size_t input_capacity = 64) {
    auto queues = sorvik_ffi_shared::testing::SessionQueues::make();
    auto [input_tx, input_rx] = sorvik_utils::channel::bounded<Event>(input_capacity);
    Connection c;
    c.input = std::move(input_tx);
    // Everything is moved in except the quality record, which is copied so the test keeps its own
    // share of it.
    sorvik_server::ConnectionData source{std::move(queues.set->senders), std::move(queues.set->receivers), c.quality,
                                         std::move(queues.set->external_socket),
                                         std::move(queues.set->external_socket_collection), std::move(input_rx)};
    c.data = sorvik_ffi_server::conn_data::make(std::move(source));
    return c;
  }
};

// Builds a record whose button byte follows from its identifier, so a comparison of bytes checks
// the payload too. The product is cut to eight bits: identifier 2 gives 14, and 37 gives 259,
// which is stored as 3.
Event record(std::uint32_t identifier) {
  Event e(identifier, EventType{3});
  e.set_button({static_cast<std::uint8_t>(identifier * 7)});
  return e;
}

// Receives into a fresh buffer; the record when one came.
std::pair<Outcome, Record> receive(const sorvik_conn_data_ffi_input_receiver_t* receiver) {
  Record buffer{};
  // A fill other than zero lets a test tell a buffer left alone from one that was cleared.
  buffer.fill(0xEE);
  Outcome outcome = take(sorvik_conn_data_ffi_input_receiver_recv(receiver, buffer.data()));
  return {outcome, buffer};
}

// Takes a new receiver handle, which the caller releases with
// sorvik_conn_data_ffi_input_receiver_free. It uses EXPECT because the fatal ASSERT macros need a
// function returning void; after a failure it carries on and may return null.
sorvik_conn_data_ffi_input_receiver_t* receiver_of(const sorvik_conn_data_t* data) {
  sorvik_conn_data_ffi_input_receiver_t* receiver = nullptr;
  EXPECT_EQ(take(sorvik_conn_data_get_ffi_input_receiver(data, &receiver)), (Outcome{SorvikResultSuccess, {}}));
  return receiver;
}

// The order matters: the connection data goes first, then the records are sent, then the sender is
// dropped. Any record that still arrives therefore came through the receiver's own hold on the
// queue.
TEST(ConnData, DrainsQueuedRecordsAfterTheServicesEndThenReportsTheEndOnEveryCall) {
  Connection c = Connection::make();
  sorvik_conn_data_ffi_input_receiver_t* receiver = receiver_of(c.data);
  ASSERT_EQ(take(sorvik_conn_data_free(c.data)), (Outcome{SorvikResultSuccess, {}}));  // the handle outlives it

  for (std::uint32_t id : {1u, 2u, 3u}) ASSERT_TRUE(c.input->send(record(id)).has_value());
  c.input.reset();  // the services end

  // The sender is already gone here, so these receives show that queued records are handed out, in
  // sending order, before the end is reported.
  for (std::uint32_t id : {1u, 2u, 3u}) {
    auto [outcome, bytes] = receive(receiver);
    EXPECT_EQ(outcome, (Outcome{SorvikResultSuccess, {}}));
    EXPECT_EQ(bytes, record(id).bytes()) << "record " << id;
  }
  // Capturing starts after the drain, so the count below covers just the three failing calls.
  sorvik_utils::log::ScopedCapture logs(sorvik_utils::log::Level::Error);
  // Repeated calls show that the end is a lasting state: each gives the same error and leaves the
  // caller's buffer as it was.
  for (int call = 0; call < 3; ++call) {
    auto [outcome, bytes] = receive(receiver);
    EXPECT_EQ(outcome, (Outcome{SorvikResultUnexpectedError, std::string(kDisconnected)}));
    Record untouched{};
    untouched.fill(0xEE);
    EXPECT_EQ(bytes, untouched);
  }
  EXPECT_EQ(logs.count(kDisconnected), 3u);
  EXPECT_EQ(take(sorvik_conn_data_ffi_input_receiver_free(receiver)), (Outcome{SorvikResultSuccess, {}}));
}

// Two handles taken from the same data compete for the records of one queue; a record goes to one
// of them and is not copied to both.
TEST(ConnData, TwoReceiversShareOneQueueAndEachRecordArrivesOnce) {
  constexpr std::uint32_t kRecords = 2000;
  // With room for 8 of the 2000 records, the queue cannot take them all up front, so sending and
  // receiving have to overlap.
  Connection c = Connection::make(8);
  std::array<sorvik_conn_data_ffi_input_receiver_t*, 2> receivers{receiver_of(c.data), receiver_of(c.data)};

  std::mutex seen_mutex;
  std::vector<std::uint32_t> seen;
  // Each thread touches just its own element, so these counters need no lock, unlike the shared
  // vector.
  std::array<std::uint32_t, 2> per_receiver{};
  std::vector<std::thread> readers;
  for (std::size_t r = 0; r < receivers.size(); ++r) {
    // The index is captured by value because the loop changes it while the threads run. The rest
    // is captured by reference and outlives the threads, which are joined below.
    readers.emplace_back([&, r] {
      for (;;) {
        auto [outcome, bytes] = receive(receivers[r]);
        // Failure is the way out of the loop: once the queue is empty and the sender is gone, the
        // receive reports an error and the reader ends.
        if (outcome.code != SorvikResultSuccess) break;
        ++per_receiver[r];
        // Locked after the receive has returned, so a reader waiting for a record does not hold up
        // the other one.
        std::lock_guard lock(seen_mutex);
        seen.push_back(Event::from_slice_unchecked(bytes).identifier());
      }
    });
  }
  for (std::uint32_t id = 0; id < kRecords; ++id) ASSERT_TRUE(c.input->send(record(id)).has_value());
  // Must come before the joins. The readers leave on a failed receive, which needs the sender
  // gone; joining first would wait forever.
  c.input.reset();
  for (std::thread& t : readers) t.join();

  // The two checks work together. One record lost and another delivered twice would still give
  // 2000 entries, but just 1999 distinct identifiers.
  EXPECT_EQ(seen.size(), kRecords);
  EXPECT_EQ(std::set<std::uint32_t>(seen.begin(), seen.end()).size(), kRecords);
  for (auto* receiver : receivers) EXPECT_EQ(take(sorvik_conn_data_ffi_input_receiver_free(receiver)).code, 0);
  EXPECT_EQ(take(sorvik_conn_data_free(c.data)).code, 0);
}

TEST(ConnData, QualityLockReadsTheLiveRecordAfterTheDataIsReleased) {
  Connection c = Connection::make();
  sorvik_network_quality_lock_t* lock = nullptr;
  ASSERT_EQ(take(sorvik_conn_data_get_network_quality_lock(c.data, &lock)), (Outcome{SorvikResultSuccess, {}}));
  ASSERT_EQ(take(sorvik_conn_data_free(c.data)).code, 0);

  // Samples are given in seconds and the snapshot shows milliseconds, so 0.05 is read back as 50.0
  // below.
  c.quality->write()->update_rtt(0.05);
  // Watches the record's lifetime without owning it. Once the test drops its own pointer, the lock
  // handle is what keeps the record alive, and freeing that handle must end it.
  std::weak_ptr<sorvik_utils::sync::RwLocked<NetworkQuality>> watch = c.quality;
  c.quality.reset();

  sorvik_network_quality_t* snapshot = nullptr;
  ASSERT_EQ(take(sorvik_session_get_network_quality(lock, &snapshot)).code, 0);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_DOUBLE_EQ(snapshot->last_rtt, 50.0);
  sorvik_session_network_quality_free(snapshot);
  // Freeing the snapshot leaves the record alone; releasing the handle is what lets it go.
  EXPECT_FALSE(watch.expired());
  sorvik_session_network_quality_lock_free(lock);
  EXPECT_TRUE(watch.expired());
}

TEST(ConnData, ReleasingARecordWithoutAChannelSetReleasesTheServerData) {
  Connection c = Connection::make();
  // The channel set is freed on its own and the field set to null in the same step, so the later
  // release of the data finds no set there and does not free it twice.
  sorvik_session_channels_free(std::exchange(c.data->session_channels, nullptr));
  std::weak_ptr<sorvik_utils::sync::RwLocked<NetworkQuality>> watch = c.quality;
  c.quality.reset();
  // The test's own pointer is gone, so the record is alive through the connection data; its end
  // after the free shows that the server part was released as well.
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(take(sorvik_conn_data_free(c.data)), (Outcome{SorvikResultSuccess, {}}));
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(c.input->send(record(1)).has_value());  // the input queue's reading end went with it
}

TEST(ConnData, NullArgumentsAreReportedInArgumentOrder) {
  Connection c = Connection::make();
  sorvik_conn_data_ffi_input_receiver_t* receiver = nullptr;
  sorvik_network_quality_lock_t* lock = nullptr;
  std::array<std::uint8_t, SORVIK_INPUT_EVENT_SIZE> buffer{};
  // A working receiver, so that the case with a null buffer fails on the buffer alone.
  sorvik_conn_data_ffi_input_receiver_t* live = receiver_of(c.data);

  // One refused call and its message. The lambdas capture nothing and so convert to plain function
  // pointers; each takes from the shared arguments what it needs and puts null in the place under
  // test.
  struct Case {
    const char* call;
    SorvikResult (*run)(sorvik_conn_data_t*, sorvik_conn_data_ffi_input_receiver_t*, std::uint8_t*);
    std::string message;
  };
  const Case cases[] = {
      {"free null", [](auto*, auto*, auto*) { return sorvik_conn_data_free(nullptr); }, "conn_data can't be null"},
      {"receiver both null", [](auto*, auto*, auto*) { return sorvik_conn_data_get_ffi_input_receiver(nullptr, nullptr); },
       "conn_data can't be null"},
      {"receiver out null", [](auto* d, auto*, auto*) { return sorvik_conn_data_get_ffi_input_receiver(d, nullptr); },
       "receiver can't be null"},
      {"lock both null", [](auto*, auto*, auto*) { return sorvik_conn_data_get_network_quality_lock(nullptr, nullptr); },
       "conn_data can't be null"},
      {"lock out null", [](auto* d, auto*, auto*) { return sorvik_conn_data_get_network_quality_lock(d, nullptr); },
       "network_quality_lock can't be null"},
      {"recv both null", [](auto*, auto*, auto*) { return sorvik_conn_data_ffi_input_receiver_recv(nullptr, nullptr); },
       "receiver can't be null"},
      {"recv buffer null", [](auto*, auto* r, auto*) { return sorvik_conn_data_ffi_input_receiver_recv(r, nullptr); },
       "event can't be null"},
      {"recv receiver null", [](auto*, auto*, auto* b) { return sorvik_conn_data_ffi_input_receiver_recv(nullptr, b); },
       "receiver can't be null"},
      {"receiver free null", [](auto*, auto*, auto*) { return sorvik_conn_data_ffi_input_receiver_free(nullptr); },
       "receiver can't be null"},
  };
  // Where both arguments are null, the message must name the first. No case frees the data or the
  // live receiver, so the later cases can go on using them.
  for (const Case& k : cases) {
    EXPECT_EQ(take(k.run(c.data, live, buffer.data())), (Outcome{SorvikResultInvalidArgument, k.message})) << k.call;
  }
  // A refused call must leave the out pointer as it was, here null, so a caller does not mistake
  // it for a handle.
  EXPECT_EQ(take(sorvik_conn_data_get_ffi_input_receiver(nullptr, &receiver)).code, SorvikResultInvalidArgument);
  EXPECT_EQ(receiver, nullptr);
  EXPECT_EQ(take(sorvik_conn_data_get_network_quality_lock(nullptr, &lock)).code, SorvikResultInvalidArgument);
  EXPECT_EQ(lock, nullptr);

  // The refused receive took nothing from the queue.
  ASSERT_TRUE(c.input->send(record(9)).has_value());
  EXPECT_EQ(receive(live).second, record(9).bytes());
  EXPECT_EQ(take(sorvik_conn_data_ffi_input_receiver_free(live)).code, 0);
  EXPECT_EQ(take(sorvik_conn_data_free(c.data)).code, 0);
}

}  // namespace
