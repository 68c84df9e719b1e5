/*
 * Drives the C functions that hand an application its ends of a link's queues and move byte chunks
 * through them. Each test builds a Links, fetches ends from its channel set, and then plays the
 * engine on the other end with outbound() and inbound(). Outbound chunks travel from the engine to
 * the application's receivers, inbound ones from the application's processors to the engine.
 * Coordinator queues hand a chunk over directly, so those tests need a second thread, while
 * session data is buffered. Results are compared as code and message together, and log lines are
 * captured because some failures are explained only there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../../core/tests/outcome.h"
#include "session_fixture.h"
#include "sorvik/external_socket.h"
#include "sorvik_utils/log.h"

namespace {

using namespace std::chrono_literals;
namespace ext = sorvik_net::external_socket;
using ext::ExternalChannelDirection;
using ext::ExternalChannelKind;
using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_net::connectivity::ResolvedAdapterType;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;

using Receiver = sorvik_session_external_outbound_receiver_t;
using Processor = sorvik_session_external_inbound_processor_t;

// Both texts are compared whole, so the doubled spaces are part of what is expected. The first
// goes with code 6001, the second with 6002.
const std::string kTimedOut = "Error  receiving on  external outbound: timed out waiting on receive operation";
const std::string kDisconnected = "Error  receiving on  external outbound: channel is empty and disconnected";

// The links as the connectivity state keeps them (both ends of every queue), and a session channel
// set carrying their application ends: its own ends are the Wi-Fi link's.
struct Links {
  // Held as optionals so that end() can destroy the engine's ends in the middle of a test;
  // in_place builds the queues at once.
  std::optional<ext::ExternalSocketChannels> wifi{std::in_place};
  std::optional<ext::ExternalSocketChannels> usb{std::in_place};
  sorvik_ffi_shared::testing::SessionQueues queues = sorvik_ffi_shared::testing::SessionQueues::make();

  // Without USB, only its entry in the collection is left out. The usb member itself still exists,
  // so asking for type 4 then exercises a failed lookup rather than a closed queue.
  explicit Links(bool with_usb = true) {
    // The set's own ends and the first collection entry are both taken from the Wi-Fi link, which
    // is why the single getters and a type 3 collection reach the same queues.
    queues.set->external_socket = wifi->ffi_channels();
    queues.set->external_socket_collection.channels.push_back({wifi->ffi_channels(), ResolvedAdapterType::P2PWiFi});
    if (with_usb) {
      queues.set->external_socket_collection.channels.push_back({usb->ffi_channels(), ResolvedAdapterType::P2PUSB});
    }
  }
  const sorvik_session_channels_t* set() const { return queues.set; }
  // The connectivity state has ended: only the application's clones remain.
  void end() {
    // Clearing the pointer after the release keeps set() from handing out a freed set. The
    // optionals are reset as well because they hold ends too: with any of them left, the queues
    // would not count as disconnected.
    sorvik_session_channels_free(queues.set);
    queues.set = nullptr;
    wifi.reset();
    usb.reset();
  }
};

// The engine's sending end: what a test sends here comes out of the application's receiver of the
// same kind.
ext::ChunkSender outbound(const ext::ExternalSocketChannels& link, ExternalChannelKind kind) {
  return link.sender(ExternalChannelDirection::Outbound, kind);
}
// The engine's receiving end, where chunks put through the application's processors arrive.
ext::ChunkReceiver inbound(const ext::ExternalSocketChannels& link, ExternalChannelKind kind) {
  return link.receiver(ExternalChannelDirection::Inbound, kind);
}

// A taken chunk's bytes, the buffer released.
std::optional<std::vector<std::uint8_t>> take_bytes(const Receiver* receiver, std::uint64_t timeout_ms = 0) {
  sorvik_session_bytes_t* bytes = nullptr;
  const auto result = take(sorvik_session_external_get_outbound_receiver_bytes(receiver, &bytes, timeout_ms));
  // Every failure becomes nullopt, so a time-out and a disconnect look alike here. Tests that must
  // tell 6001 from 6002 call the export directly.
  if (result.code != 0) return std::nullopt;
  const std::uint8_t* data = nullptr;
  std::size_t len = 0;
  EXPECT_EQ(take(sorvik_session_get_bytes_slice(bytes, &data, &len)).code, 0);
  // The slice points into the buffer, so the bytes are copied out before the buffer is released.
  std::vector<std::uint8_t> out(data, data + len);
  sorvik_session_bytes_free(bytes);
  return out;
}

// Plain storage for the four ends, with no release of its own, so a test can preset the pointers
// and check whether a call wrote them.
struct Four {
  Receiver* coordinator_rx = nullptr;
  Receiver* session_rx = nullptr;
  Processor* coordinator_tx = nullptr;
  Processor* session_tx = nullptr;
};

// Types 0, 1 and 2 could belong to several links and are refused with -1000 and one log line; 3
// gives the Wi-Fi ends and 4 the USB ends.
TEST(ExternalSocketCollection, OnlyThePeerToPeerTypesNameALink) {
  struct Case {
    sorvik_session_connection_type_t type;
    Outcome outcome;
    const char* error_line;  // null: none at Error
    bool usb;                // which link the ends belong to, when taken
  };
  const auto ambiguous = [](const char* name) {
    // The line break and the run of spaces belong to the message itself and must match exactly.
    return "sorvik_session_connection_type_t -> ResolvedAdapterType is ambiguous for\n                `" +
           std::string(name) + "`. This is only supported for unambiguous P2P connection types.";
  };
  const auto retrieval = [](const char* name) {
    return "Error attempting to retrieve static external socket channels for adapter type: `" + std::string(name) + "`";
  };
  // The cases keep only raw pointers into these strings, so the strings need names that live as
  // long as the loop; a temporary would be gone before the first comparison.
  const std::string lines[] = {retrieval("Wired"), retrieval("Net4"), retrieval("Net6")};
  const Case cases[] = {
      {0, {-1000, ambiguous("Wired")}, lines[0].c_str(), false},
      {1, {-1000, ambiguous("Net4")}, lines[1].c_str(), false},
      {2, {-1000, ambiguous("Net6")}, lines[2].c_str(), false},
      {3, {0, std::nullopt}, nullptr, false},
      {4, {0, std::nullopt}, nullptr, true},
  };
  // Marker addresses that are never dereferenced. A refused call must leave all four in place,
  // which null could not show, since a call that cleared them would look the same.
  auto* const unwritten = reinterpret_cast<Receiver*>(0x1);
  auto* const unwritten_tx = reinterpret_cast<Processor*>(0x1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Links links;
    ScopedCapture log(Level::Error);
    Four four{unwritten, unwritten, unwritten_tx, unwritten_tx};
    EXPECT_EQ(take(sorvik_session_channels_external_collection(links.set(), c.type, &four.coordinator_rx,
                                                               &four.session_rx, &four.coordinator_tx, &four.session_tx)),
              c.outcome);
    const auto records = log.records();
    if (c.error_line) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].message, c.error_line);
      EXPECT_EQ(four.coordinator_rx, unwritten);
      EXPECT_EQ(four.session_rx, unwritten);
      EXPECT_EQ(four.coordinator_tx, unwritten_tx);
      EXPECT_EQ(four.session_tx, unwritten_tx);
      // A refused case has nothing to release: its four pointers are still the markers, and
      // passing them to the release function would free addresses that were never allocated.
      continue;
    }
    EXPECT_TRUE(records.empty());
    const auto& link = c.usb ? *links.usb : *links.wifi;
    const auto& other = c.usb ? *links.wifi : *links.usb;
    // Different bytes go into both links. The receiver must give 7 and then nothing; a 9 would
    // mean that the ends came from the wrong link or that the links share a queue.
    ASSERT_TRUE(outbound(link, ExternalChannelKind::SessionData).send({7}).has_value());
    ASSERT_TRUE(outbound(other, ExternalChannelKind::SessionData).send({9}).has_value());
    EXPECT_EQ(take_bytes(four.session_rx), (std::vector<std::uint8_t>{7}));
    EXPECT_EQ(take_bytes(four.session_rx), std::nullopt) << "the other link's chunk came through";
    // A null pointer with length 0 is a valid empty chunk. It is really queued, as the next check
    // shows by receiving a chunk without bytes on this link and none on the other.
    EXPECT_EQ(take(sorvik_session_external_session_process_inbound(four.session_tx, nullptr, 0)).code, 0);
    EXPECT_EQ(inbound(link, ExternalChannelKind::SessionData).try_recv(), ext::Chunk{});
    EXPECT_FALSE(inbound(other, ExternalChannelKind::SessionData).try_recv().has_value());
    EXPECT_EQ(take(sorvik_session_channels_external_collection_free(c.type, four.coordinator_rx, four.session_rx,
                                                                    four.coordinator_tx, four.session_tx)),
              (Outcome{0, std::nullopt}));
  }
}

// Type 4 is a valid peer-to-peer type, so this is not the -1000 refusal of an ambiguous one: the
// set just has no USB entry, and that has its own code, 6000, with the reason in the log only.
TEST(ExternalSocketCollection, ALinkWithoutQueuesGives6000AndWritesNothing) {
  Links links(/*with_usb=*/false);
  ScopedCapture log(Level::Error);
  Four four;
  EXPECT_EQ(take(sorvik_session_channels_external_collection(links.set(), 4, &four.coordinator_rx, &four.session_rx,
                                                             &four.coordinator_tx, &four.session_tx)),
            (Outcome{6000, std::nullopt}));
  EXPECT_EQ(log.count("No static external socket ffi channels available for P2PUSB"), 1u);
  EXPECT_EQ(four.coordinator_rx, nullptr);
  EXPECT_EQ(four.session_tx, nullptr);
}

TEST(ExternalSocketCollection, NullArgumentsAreNamedInOrderAndNothingIsWritten) {
  Links links;
  const std::pair<int, const char*> cases[] = {
      {0, "channels can't be null"},          {1, "coordinator_outbound_rx can't be null"},
      {2, "session_outbound_rx can't be null"}, {3, "coordinator_inbound_tx can't be null"},
      {4, "session_inbound_tx can't be null"},
  };
  // Each round nulls exactly one argument, with the number giving its position, and the other
  // pointers stay valid so that a partial write would be seen.
  for (const auto& [null_at, message] : cases) {
    SCOPED_TRACE(message);
    Four four;
    // Captured from the lowest level used here, so an empty list means a null argument is reported
    // in the message alone and leaves no log line.
    ScopedCapture log(Level::Trace);
    const auto result = sorvik_session_channels_external_collection(
        null_at == 0 ? nullptr : links.set(), 3, null_at == 1 ? nullptr : &four.coordinator_rx,
        null_at == 2 ? nullptr : &four.session_rx, null_at == 3 ? nullptr : &four.coordinator_tx,
        null_at == 4 ? nullptr : &four.session_tx);
    EXPECT_EQ(take(result), (Outcome{-1, std::string(message)}));
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(four.coordinator_rx, nullptr);
    EXPECT_EQ(four.session_rx, nullptr);
    EXPECT_EQ(four.coordinator_tx, nullptr);
    EXPECT_EQ(four.session_tx, nullptr);
  }
  // The release checks the same four and releases none on a null one.
  Four four;
  ASSERT_EQ(take(sorvik_session_channels_external_collection(links.set(), 3, &four.coordinator_rx, &four.session_rx,
                                                             &four.coordinator_tx, &four.session_tx))
                .code,
            0);
  // Refused as a whole: the three valid handles must survive this call, because the next release
  // passes them again.
  EXPECT_EQ(take(sorvik_session_channels_external_collection_free(3, four.coordinator_rx, four.session_rx,
                                                                  four.coordinator_tx, nullptr)),
            (Outcome{-1, "session_inbound_tx can't be null"}));
  // A connection type of 0 only names the link in the log line.
  ScopedCapture log(Level::Debug);
  // Type 0 is refused when the ends are fetched, yet accepted here, since the handles alone decide
  // what is released.
  EXPECT_EQ(take(sorvik_session_channels_external_collection_free(0, four.coordinator_rx, four.session_rx,
                                                                  four.coordinator_tx, four.session_tx)),
            (Outcome{0, std::nullopt}));
  EXPECT_EQ(log.count("Free'ing external socket collection for adapter: Wired"), 1u);
}

// The getters don't report null alike. The coordinator outbound one names the argument in its
// message and logs nothing; the other three give a bare -1 and put the reason in the log.
TEST(ExternalSocketGetters, EachHasItsNullFormAndGivesTheWiFiEnds) {
  Links links;
  struct Case {
    const char* name;
    // Wraps a getter and the matching release, so each case cleans up after itself and only the
    // getter's result reaches the checks.
    std::function<SorvikResult(const sorvik_session_channels_t*, bool)> call;  // bool: null out-parameter
    Outcome null_set;
    const char* error_line;
  };
  const Case cases[] = {
      {"coordinator outbound",
       [](const sorvik_session_channels_t* s, bool null_out) {
         Receiver* r = nullptr;
         auto result = sorvik_session_channels_get_external_coordinator_outbound_receiver(s, null_out ? nullptr : &r);
         sorvik_session_channels_external_coordinator_outbound_receiver_free(r);
         return result;
       },
       {-1, "channels can't be null"}, nullptr},
      {"session outbound",
       [](const sorvik_session_channels_t* s, bool null_out) {
         Receiver* r = nullptr;
         auto result = sorvik_session_channels_get_external_session_outbound_receiver(s, null_out ? nullptr : &r);
         sorvik_session_channels_external_session_outbound_receiver_free(r);
         return result;
       },
       {-1, std::nullopt}, "Server: null channel or receiver"},
      {"coordinator inbound",
       [](const sorvik_session_channels_t* s, bool null_out) {
         Processor* p = nullptr;
         auto result = sorvik_session_channels_get_external_coordinator_inbound_processor(s, null_out ? nullptr : &p);
         sorvik_session_channels_external_coordinator_inbound_processor_free(p);
         return result;
       },
       {-1, std::nullopt}, "Server: null channel or sender"},
      {"session inbound",
       [](const sorvik_session_channels_t* s, bool null_out) {
         Processor* p = nullptr;
         auto result = sorvik_session_channels_get_external_session_inbound_processor(s, null_out ? nullptr : &p);
         sorvik_session_channels_external_session_inbound_processor_free(p);
         return result;
       },
       {-1, std::nullopt}, "Server: null channel or sender"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCapture log(Level::Error);
    EXPECT_EQ(take(c.call(nullptr, false)), c.null_set);
    const auto null_out = take(c.call(links.set(), true));
    EXPECT_EQ(null_out.code, -1);
    if (c.error_line) {
      EXPECT_EQ(null_out.msg, std::nullopt);
      // Twice, because the null set and the null out pointer both produce the same line within
      // this capture.
      EXPECT_EQ(log.count(c.error_line), 2u);
    } else {
      EXPECT_EQ(null_out.msg, "receiver can't be null");
      EXPECT_TRUE(log.records().empty());
    }
    EXPECT_EQ(take(c.call(links.set(), false)), (Outcome{0, std::nullopt}));
  }

  Receiver* session_rx = nullptr;
  Processor* coordinator_tx = nullptr;
  ASSERT_EQ(take(sorvik_session_channels_get_external_session_outbound_receiver(links.set(), &session_rx)).code, 0);
  ASSERT_EQ(take(sorvik_session_channels_get_external_coordinator_inbound_processor(links.set(), &coordinator_tx)).code, 0);
  ASSERT_TRUE(outbound(*links.wifi, ExternalChannelKind::SessionData).send({1, 2}).has_value());
  EXPECT_EQ(take_bytes(session_rx), (std::vector<std::uint8_t>{1, 2}));
  // A coordinator put returns only once its chunk is taken, so calling it on this thread would
  // block before the receive below could run.
  auto put = std::async(std::launch::async,
                        [&] { return take(sorvik_session_external_coordinator_process_inbound(coordinator_tx, nullptr, 0)); });
  EXPECT_EQ(inbound(*links.wifi, ExternalChannelKind::Coordinator).recv_timeout(10s), ext::Chunk{});
  EXPECT_EQ(put.get(), (Outcome{0, std::nullopt}));

  // The entries are evaluated from first to last while the array is built, so the calls have all
  // happened before the loop compares them. The coordinator processor is released through the
  // session function on purpose or not, the result is the same success: either kind is accepted.
  const std::pair<SorvikResult, Outcome> releases[] = {
      {sorvik_session_channels_external_coordinator_outbound_receiver_free(nullptr), {-1, "receiver can't be null"}},
      {sorvik_session_channels_external_session_outbound_receiver_free(nullptr), {-1, "receiver can't be null"}},
      {sorvik_session_channels_external_coordinator_inbound_processor_free(nullptr), {-1, "sender can't be null"}},
      {sorvik_session_channels_external_session_inbound_processor_free(nullptr), {-1, "sender can't be null"}},
      {sorvik_session_channels_external_session_outbound_receiver_free(session_rx), {0, std::nullopt}},
      {sorvik_session_channels_external_session_inbound_processor_free(coordinator_tx), {0, std::nullopt}},
  };
  for (const auto& [result, outcome] : releases) EXPECT_EQ(take(result), outcome);
}

// Owns the four Wi-Fi ends for one scope. Declared after Links, it is destroyed first, but the
// handles also stay usable when the links end before it.
struct Ends {
  Receiver* coordinator_rx = nullptr;
  Receiver* session_rx = nullptr;
  Processor* coordinator_tx = nullptr;
  Processor* session_tx = nullptr;
  explicit Ends(const sorvik_session_channels_t* set) {
    EXPECT_EQ(take(sorvik_session_channels_external_collection(set, 3, &coordinator_rx, &session_rx, &coordinator_tx,
                                                               &session_tx))
                  .code,
              0);
  }
  ~Ends() {
    // The 3 matches the type used to fetch the ends, though the release uses it only to name the
    // link in its log line.
    sorvik_session_channels_external_collection_free(3, coordinator_rx, session_rx, coordinator_tx, session_tx);
  }
};

TEST(ExternalSocketOutbound, ATimeOutOfZeroTakesOnlyAWaitingChunk) {
  Links links;
  Ends ends(links.set());
  ScopedCapture log(Level::Error);
  sorvik_session_bytes_t* bytes = nullptr;
  // With nothing waiting, a zero time-out returns at once with 6001. It is an ordinary outcome for
  // a polling caller, so it leaves bytes null and logs nothing at Error.
  EXPECT_EQ(take(sorvik_session_external_get_outbound_receiver_bytes(ends.session_rx, &bytes, 0)), (Outcome{6001, kTimedOut}));
  EXPECT_EQ(bytes, nullptr);
  EXPECT_TRUE(log.records().empty());
  ASSERT_TRUE(outbound(*links.wifi, ExternalChannelKind::SessionData).send({4, 5, 6}).has_value());
  EXPECT_EQ(take_bytes(ends.session_rx, 0), (std::vector<std::uint8_t>{4, 5, 6}));

  // A coordinator chunk handed over to a waiting take.
  auto sent = std::async(std::launch::async,
                         [&] { return outbound(*links.wifi, ExternalChannelKind::Coordinator).send({8}).has_value(); });
  // The sender may start before or after this take; the ten seconds let the two meet in either
  // order and are only used up if the hand-over fails.
  EXPECT_EQ(take_bytes(ends.coordinator_rx, 10'000), (std::vector<std::uint8_t>{8}));
  EXPECT_TRUE(sent.get());

  const std::pair<SorvikResult, Outcome> nulls[] = {
      {sorvik_session_external_get_outbound_receiver_bytes(nullptr, &bytes, 0), {-1, "receiver can't be null"}},
      {sorvik_session_external_get_outbound_receiver_bytes(ends.session_rx, nullptr, 0), {-1, "bytes can't be null"}},
  };
  for (const auto& [result, outcome] : nulls) EXPECT_EQ(take(result), outcome);
}

TEST(ExternalSocketOutbound, ATakenBufferOutlivesItsHandlesSetAndLink) {
  auto links = std::make_unique<Links>();
  sorvik_session_bytes_t* bytes = nullptr;
  {
    // The inner scope releases the receiver first and links.reset() then destroys the set and the
    // queues, so the slice below is read when only the buffer itself is left.
    Ends ends(links->set());
    ASSERT_TRUE(outbound(*links->wifi, ExternalChannelKind::SessionData).send({1, 2, 3, 4}).has_value());
    ASSERT_EQ(take(sorvik_session_external_get_outbound_receiver_bytes(ends.session_rx, &bytes, 0)).code, 0);
  }
  links.reset();
  const std::uint8_t* data = nullptr;
  std::size_t len = 0;
  ASSERT_EQ(take(sorvik_session_get_bytes_slice(bytes, &data, &len)), (Outcome{0, std::nullopt}));
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + len), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(bytes->length, 4u);
  // Capacity may exceed the four bytes in use, so only a lower bound is checked, while length has
  // to be exact.
  EXPECT_GE(bytes->capacity, 4u);
  EXPECT_EQ(bytes->data, data);

  // One null argument per row. All give the same bare -1, so the log line is the only thing that
  // tells them apart.
  const std::tuple<const sorvik_session_bytes_t*, const std::uint8_t**, std::size_t*, const char*> nulls[] = {
      {nullptr, &data, &len, "Invalid receiver argument"},
      {bytes, nullptr, &len, "Invalid data argument"},
      {bytes, &data, nullptr, "Invalid data_len argument"},
  };
  for (const auto& [b, d, l, line] : nulls) {
    ScopedCapture log(Level::Error);
    EXPECT_EQ(take(sorvik_session_get_bytes_slice(b, d, l)), (Outcome{-1, std::nullopt}));
    EXPECT_EQ(log.count(line), 1u);
  }
  sorvik_session_bytes_free(bytes);
  sorvik_session_bytes_free(nullptr);
}

TEST(ExternalSocketInbound, ACoordinatorPutReturnsOnlyOnceTaken) {
  Links links;
  Ends ends(links.set());
  std::atomic<bool> returned{false};
  const std::vector<std::uint8_t> payload{0xde, 0xad, 0xbe, 0xef};
  ScopedCapture log(Level::Info);
  std::thread putter([&] {
    // The session-data function on a coordinator processor still puts on the coordinator queue.
    EXPECT_EQ(take(sorvik_session_external_session_process_inbound(ends.coordinator_tx, payload.data(), payload.size())),
              (Outcome{0, std::nullopt}));
    returned = true;
  });
  // The pause gives a put that wrongly returns early time to show it. A slow machine can hide such
  // a fault but can't make a correct put fail here.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned) << "returned with nobody taking";
  // A non-fatal check, so that the join below is always reached: leaving the test with the thread
  // still joinable would end the whole process.
  EXPECT_EQ(inbound(*links.wifi, ExternalChannelKind::Coordinator).recv_timeout(10s), payload);
  putter.join();
  EXPECT_TRUE(returned);
  // The queue follows from the processor, but the log line follows from the function called: the
  // session function moved four coordinator bytes without logging them as such.
  EXPECT_EQ(log.count("/ext: inbound coordinator processor recv 4 bytes"), 0u);

  std::thread coordinator([&] {
    // The length given counts, not the size of the array: 2 of the 4 bytes are sent, so the chunk
    // is de ad and the log line says 2 bytes.
    EXPECT_EQ(take(sorvik_session_external_coordinator_process_inbound(ends.coordinator_tx, payload.data(), 2)).code, 0);
  });
  EXPECT_EQ(inbound(*links.wifi, ExternalChannelKind::Coordinator).recv_timeout(10s), (ext::Chunk{0xde, 0xad}));
  coordinator.join();
  EXPECT_EQ(log.count("/ext: inbound coordinator processor recv 2 bytes"), 1u);
}

TEST(ExternalSocketInbound, SessionDataHoldsAHundredChunksAndTheNextWaits) {
  Links links;
  Ends ends(links.set());
  // Each chunk holds its own index, 0 to 99, so the order can be checked later. These puts run on
  // the test's thread, which works only because none of the hundred waits.
  for (std::uint8_t i = 0; i < 100; ++i) {
    ASSERT_EQ(take(sorvik_session_external_session_process_inbound(ends.session_tx, &i, 1)).code, 0);
  }
  std::atomic<bool> returned{false};
  const std::uint8_t last = 100;
  std::thread putter([&] {
    EXPECT_EQ(take(sorvik_session_external_session_process_inbound(ends.session_tx, &last, 1)).code, 0);
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned) << "a 101st chunk was queued";
  const auto rx = inbound(*links.wifi, ExternalChannelKind::SessionData);
  // Taking chunk 0 frees the one place the waiting put needs. Joining before this would hang, as
  // nobody else empties the queue.
  EXPECT_EQ(rx.recv_timeout(10s), (ext::Chunk{0}));
  putter.join();
  // Chunks 1 to 99 were queued before the pause and 100 followed once there was room, so the
  // values come out in order and nothing is left after them.
  for (std::uint8_t i = 1; i <= 100; ++i) ASSERT_EQ(rx.try_recv(), (ext::Chunk{i}));
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(ExternalSocketLifecycle, AfterTheLinksEndATakeIsDisconnectedAndAPutFails) {
  Links links;
  Ends ends(links.set());
  // Sent before the link ends, to show that a disconnect doesn't discard what is already queued.
  ASSERT_TRUE(outbound(*links.wifi, ExternalChannelKind::SessionData).send({3}).has_value());
  links.end();
  EXPECT_EQ(take_bytes(ends.session_rx), (std::vector<std::uint8_t>{3})) << "a waiting chunk is still taken";
  {
    ScopedCapture log(Level::Error);
    sorvik_session_bytes_t* bytes = nullptr;
    // Although a second is allowed, the answer is the disconnect, 6002, and not the time-out,
    // 6001. Unlike a time-out it is also logged at Error.
    EXPECT_EQ(take(sorvik_session_external_get_outbound_receiver_bytes(ends.session_rx, &bytes, 1000)),
              (Outcome{6002, kDisconnected}));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(log.count(kDisconnected), 1u);
  }
  const std::uint8_t byte = 1;
  struct Case {
    const char* name;
    // Both put functions share this signature, so one loop can check them; only the log line
    // differs between the two.
    SorvikResult (*put)(const Processor*, const std::uint8_t*, std::size_t);
    Processor* processor;
    const char* line;
  };
  const Case cases[] = {
      {"coordinator", sorvik_session_external_coordinator_process_inbound, ends.coordinator_tx,
       "Error sending coordinator inbound bytes: sending on a disconnected channel"},
      {"session data", sorvik_session_external_session_process_inbound, ends.session_tx,
       "Error sending session inbound bytes: sending on a disconnected channel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCapture log(Level::Error);
    EXPECT_EQ(take(c.put(c.processor, &byte, 1)), (Outcome{-1000, std::nullopt}));
    EXPECT_EQ(log.count(c.line), 1u);
    // A second capture keeps the null-processor line apart from the disconnect line. The codes
    // differ as well: -1000 for a failed send, -1 for a null processor.
    ScopedCapture null_log(Level::Error);
    EXPECT_EQ(take(c.put(nullptr, &byte, 1)), (Outcome{-1, std::nullopt}));
    EXPECT_EQ(null_log.count("invalid inbound sender argument"), 1u);
  }
}

}  // namespace
