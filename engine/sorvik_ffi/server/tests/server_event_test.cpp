// The server events as C records: each kind's number, payload and owner, and its release; texts
// holding a zero byte; the quality and pairing-code accessors; the poll on a manager before start,
// idle, and after its thread has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sorvik/server_event.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_ffi/server/server_event.h"
#include "sorvik_ffi/shared/tests/session_fixture.h"
#include "sorvik_services_server/video/events.h"
#include "sorvik_utils/log.h"
#include "test_managers.h"

namespace {

using namespace std::string_literals;
using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_ffi_core::testing::take_string;
using sorvik_net::connectivity::NetworkQuality;
using sorvik_net::connectivity::NetworkQualityLock;
using sorvik_net::connectivity::ResolvedAdapterType;
using sorvik_server::ServerManagerEvent;
namespace event = sorvik_server::event;
namespace video = sorvik_services_server::video;

constexpr Outcome kOk{SorvikResultSuccess, std::nullopt};
// Captured lines are filtered by this target, because a running manager may log lines of its own
// that the tests do not count.
constexpr std::string_view kTarget = "sorvik_ffi_server::server_event";

// Releases through the C call, so the tests take the same path as a caller would: record and
// payload go together, except for the connection data, which stays with the caller.
struct Released {
  void operator()(sorvik_server_manager_event_t* e) const { sorvik_server_manager_event_free(e); }
};
using OwnedEvent = std::unique_ptr<sorvik_server_manager_event_t, Released>;

OwnedEvent convert(ServerManagerEvent e) { return OwnedEvent(sorvik_ffi_server::server_event::to_record(std::move(e))); }

// The lines of the event exports as "LEVEL message".
std::vector<std::string> lines(const sorvik_utils::log::ScopedCapture& log) {
  std::vector<std::string> out;
  for (const auto& r : log.records()) {
    if (r.target == kTarget) out.push_back(std::string(sorvik_utils::log::level_name(r.level)) + " " + r.message);
  }
  return out;
}

sorvik_server::PeerInfoPacket peer(std::string hostname, std::string identifier, std::uint16_t version) {
  sorvik_server::PeerInfoPacket p;
  p.hostname = std::move(hostname);
  p.app_info.identifier = std::move(identifier);
  p.protocol_version = version;
  return p;
}

// The C event is called VideoStarted whichever encoder event is wrapped here; a later test passes
// Stopped through it.
ServerManagerEvent video_event(video::EncoderEvent e) {
  return {event::VideoStarted{std::make_shared<const sorvik_services_shared::video::VideoServiceEvent>(
      sorvik_services_shared::video::VideoServiceEvent{std::move(e)})}};
}

// A connection as the manager hands it out; the test keeps the input service's end.
struct HandedConnection {
  // Optional because the struct exists before its sender does; connection() moves the sender in.
  std::optional<sorvik_utils::channel::Sender<sorvik_services_shared::event::Event>> input;
  NetworkQualityLock quality = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::Ethernet);
  ServerManagerEvent event;
};

// Builds a ClientConnected event from session queues and keeps two things back for the test: the
// sending end of the input channel and a second reference to the quality record. The record's use
// count is therefore 2 while the connection lives and 1 after it is freed.
HandedConnection connection() {
  auto queues = sorvik_ffi_shared::testing::SessionQueues::make();
  auto [input_tx, input_rx] = sorvik_utils::channel::bounded<sorvik_services_shared::event::Event>(4);
  HandedConnection c;
  c.input = std::move(input_tx);
  c.event = {event::ClientConnected{sorvik_server::ConnectionData{
      std::move(queues.set->senders), std::move(queues.set->receivers), c.quality, std::move(queues.set->external_socket),
      std::move(queues.set->external_socket_collection), std::move(input_rx)}}};
  return c;
}

// The payload is an untyped pointer and nothing is checked here, so use this for the kinds whose
// payload is text: PairRequest and ServicesStarted.
const char* text_of(const sorvik_server_manager_event_t& e) { return static_cast<const char*>(e.payload); }
// Fits both incompatibility kinds, 3 and 4, which share one payload struct.
const sorvik_server_manager_incompatible_peer_t& peer_of(const sorvik_server_manager_event_t& e) {
  return *static_cast<const sorvik_server_manager_incompatible_peer_t*>(e.payload);
}

// Runs a table of events through conversion, check and release. ClientConnected is not in the
// table, since its payload outlives the record; it has a test of its own below.
TEST(ServerEvent, EveryKindHasItsNumberPayloadAndOwner) {
  // Declared outside the table so that its use count can still be read once the records are gone.
  NetworkQualityLock live = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::P2PWiFi);
  struct Case {
    std::string name;
    // A function rather than a ready event, so each event is built in its own round and the table
    // itself holds no reference to live.
    std::function<ServerManagerEvent()> make;
    sorvik_server_manager_event_type_t type;
    std::function<void(const sorvik_server_manager_event_t&)> check;
  };
  const std::vector<Case> cases = {
      {"QrCodeGenerated", [] { return ServerManagerEvent{event::QrCodeGenerated{{"TessaronDrennor/pairing", std::vector<std::uint8_t>(441, 1)}}}; },
       0,
       [](const auto& e) {
         const uint8_t* data = nullptr;
         size_t len = 0;
         ASSERT_EQ(take(sorvik_server_manager_qrinfo_get_code(static_cast<const sorvik_server_manager_qrinfo_t*>(e.payload),
                                                              &data, &len)),
                   kOk);
         // The code is square with one byte per module: 441 = 21 × 21, so a caller finds the side
         // as the root of the length.
         EXPECT_EQ(len, 441u);
         EXPECT_EQ(std::sqrt(static_cast<double>(len)), 21.0);
         EXPECT_EQ(data[440], 1);
       }},
      {"PairRequest", [] { return ServerManagerEvent{event::PairRequest{"Ada's tablet"}}; }, 2,
       [](const auto& e) { EXPECT_STREQ(text_of(e), "Ada's tablet"); }},
      {"IncompatibleNetProtocol older",
       [] {
         return ServerManagerEvent{event::IncompatibleNetProtocol{
             peer("tablet.local", "com.tessa-hq.TessaronDrennor", 1020),
             {sorvik_server::ProtocolIncompatible::Kind::PeerIsOlder, 1020}}};
       },
       3,
       [](const auto& e) {
         EXPECT_STREQ(peer_of(e).host_name, "tablet.local");
         EXPECT_STREQ(peer_of(e).app_identity, "com.tessa-hq.TessaronDrennor");
         EXPECT_EQ(peer_of(e).protocol_version, 1020);
         // The number tells the caller which side is behind: 1 for an older peer, 2 for a newer
         // one, and 0 when the application, not the protocol, is the mismatch.
         EXPECT_EQ(peer_of(e).incompatibility, 1u);
       }},
      {"IncompatibleNetProtocol newer",
       [] {
         return ServerManagerEvent{event::IncompatibleNetProtocol{
             peer("tablet.local", "com.tessa-hq.TessaronDrennor", 1022),
             {sorvik_server::ProtocolIncompatible::Kind::PeerIsNewer, 1022}}};
       },
       3,
       [](const auto& e) {
         EXPECT_EQ(peer_of(e).protocol_version, 1022);
         EXPECT_EQ(peer_of(e).incompatibility, 2u);
       }},
      {"IncompatibleApplication",
       [] { return ServerManagerEvent{event::IncompatibleApplication{peer("pad", "com.tessa-hq.VexaDisplay", 1021)}}; },
       4,
       [](const auto& e) {
         EXPECT_STREQ(peer_of(e).host_name, "pad");
         EXPECT_STREQ(peer_of(e).app_identity, "com.tessa-hq.VexaDisplay");
         EXPECT_EQ(peer_of(e).protocol_version, 1021);
         // The application mismatch shares the struct with the protocol cases, so it has to say
         // explicitly that no protocol verdict is given.
         EXPECT_EQ(peer_of(e).incompatibility, 0u);
       }},
      {"ClientDisconnected", [] { return ServerManagerEvent{event::ClientDisconnected{}}; }, 5,
       [](const auto& e) { EXPECT_EQ(e.payload, nullptr); }},
      {"ServicesStarted", [] { return ServerManagerEvent{event::ServicesStarted{"Ada's tablet"}}; }, 6,
       [](const auto& e) { EXPECT_STREQ(text_of(e), "Ada's tablet"); }},
      {"ServicesStopped", [] { return ServerManagerEvent{event::ServicesStopped{}}; }, 7,
       [](const auto& e) { EXPECT_EQ(e.payload, nullptr); }},
      {"VideoStarted",
       [] {
         video::EncoderInitialState s;
         s.client_info = {{1024.0f, 768.0f}, 2.0f};
         s.monitor_id = 7;
         // The negative y is deliberate input: a selection may start above the origin, and the
         // sign has to survive the conversion.
         s.selection = video::HostRect::make(0.0f, -90.0f, 1440.0f, 1080.0f);
         s.target_size = {{2048.0f, 1536.0f}, 1.0f};
         return video_event({video::EncoderEvent::Started{s}});
       },
       8,
       [](const auto& e) {
         const auto& v = *static_cast<const sorvik_server_manager_video_started_t*>(e.payload);
         // Collected into one vector so that a single comparison catches fields that were swapped
         // as well as wrong values.
         const std::vector<float> floats{v.client_width, v.client_height, v.client_scale, v.selection_x,
                                         v.selection_y,  v.selection_width, v.selection_height};
         EXPECT_EQ(floats, (std::vector<float>{1024.0f, 768.0f, 2.0f, 0.0f, -90.0f, 1440.0f, 1080.0f}));
         EXPECT_EQ(v.monitor_id, 7u);
       }},
      {"QualityUpdate",
       [] {
         sorvik_net::connectivity::NetworkQualityData q;
         q.rtt = 12.5;
         q.last_rtt = 10.0;
         q.signal_rtt = 30.0;
         q.throughput = 2.0;
         q.last_throughput = 0.5;
         q.connection_type = ResolvedAdapterType::WiFi;
         return ServerManagerEvent{event::QualityUpdate{q}};
       },
       9,
       [](const auto& e) {
         const auto& q = *static_cast<const sorvik_network_quality_t*>(e.payload);
         EXPECT_EQ(q.rtt, 12.5);
         EXPECT_EQ(q.last_rtt, 10.0);
         EXPECT_EQ(q.signal_rtt, 30.0);
         // Throughput is scaled by 1,048,576 on the way out, so 2.0 becomes 2,097,152 and 0.5
         // becomes 524,288. The round-trip times pass through unchanged.
         EXPECT_EQ(q.throughput_avg, 2.0 * 1048576);
         EXPECT_EQ(q.last_throughput, 0.5 * 1048576);
         // Net4 is the C enumerator that WiFi maps to.
         EXPECT_EQ(q.connection_type, SorvikSessionConnectionTypeNet4);
       }},
      {"MeteredThroughputRequest", [] { return ServerManagerEvent{event::MeteredThroughputRequest{}}; }, 10,
       [](const auto& e) { EXPECT_EQ(e.payload, nullptr); }},
      {"ConnectionTypeChanged", [&] { return ServerManagerEvent{event::ConnectionTypeChanged{live}}; }, 11,
       [&](const auto& e) {
         sorvik_network_quality_t* q = nullptr;
         // The payload of this kind is a handle to the live record, not a set of figures. Reading
         // it gives a separate quality object that the caller frees, apart from the event.
         ASSERT_EQ(take(sorvik_session_get_network_quality(static_cast<const sorvik_network_quality_lock_t*>(e.payload), &q)),
                   kOk);
         ASSERT_NE(q, nullptr);
         EXPECT_EQ(q->connection_type, SorvikSessionConnectionTypeP2PWiFi);
         sorvik_session_network_quality_free(q);
         // The two references are live itself and the handle inside the event; the freed quality
         // object holds none.
         EXPECT_EQ(live.use_count(), 2);
       }},
      {"ConnectionTypeChanged without a record", [] { return ServerManagerEvent{event::ConnectionTypeChanged{}}; }, 11,
       [](const auto& e) {
         sorvik_network_quality_t* q = nullptr;
         // A handle without a record is no error: the call succeeds and the result is null, so
         // callers have to test the pointer as well as the code.
         EXPECT_EQ(take(sorvik_session_get_network_quality(static_cast<const sorvik_network_quality_lock_t*>(e.payload), &q)),
                   kOk);
         EXPECT_EQ(q, nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened before the conversion and read after the release, so a line logged by either of them
    // fails the case.
    sorvik_utils::log::ScopedCapture log;
    OwnedEvent record = convert(c.make());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->type, c.type);
    c.check(*record);
    record.reset();  // the payload goes with it (ASan keeps count)
    EXPECT_EQ(lines(log), std::vector<std::string>{});
  }
  // The event's reference on the shared record went with it; the record lives on.
  EXPECT_EQ(live.use_count(), 1);
}

// Follows the one payload that changes owner: the record is released first, and the connection
// data has to keep working until it is freed by its own call.
TEST(ServerEvent, ConnectionDataIsTheCallersAndOutlivesItsEvent) {
  HandedConnection c = connection();
  OwnedEvent record = convert(std::move(c.event));
  ASSERT_EQ(record->type, SorvikServerManagerEventTypeClientConnected);
  auto* data = static_cast<sorvik_conn_data_t*>(record->payload);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->session_channels, nullptr);
  // Everything below uses data after its event is gone. If the release freed this payload too,
  // those calls would touch freed memory.
  record.reset();

  sorvik_conn_data_ffi_input_receiver_t* receiver = nullptr;
  ASSERT_EQ(take(sorvik_conn_data_get_ffi_input_receiver(data, &receiver)), kOk);
  // Sent from the end the input service would hold. The event's first argument, 9, comes out as
  // the first byte on the C side.
  ASSERT_TRUE(c.input->send(sorvik_services_shared::event::Event(9, sorvik_services_shared::event::EventType{3})));
  std::uint8_t bytes[SORVIK_INPUT_EVENT_SIZE] = {};
  EXPECT_EQ(take(sorvik_conn_data_ffi_input_receiver_recv(receiver, bytes)), kOk);
  EXPECT_EQ(bytes[0], 9);
  // The receiver is an object of its own with its own release; freeing it does not free the
  // connection data.
  EXPECT_EQ(take(sorvik_conn_data_ffi_input_receiver_free(receiver)), kOk);
  // Still 2 although event and receiver are gone: the second reference belongs to the connection
  // data and is given back by the free below.
  EXPECT_EQ(c.quality.use_count(), 2);
  EXPECT_EQ(take(sorvik_conn_data_free(data)), kOk);
  EXPECT_EQ(c.quality.use_count(), 1);
}

// Covers two ways of treating a zero byte. Names in PairRequest and ServicesStarted are cut there
// and still delivered, while a field of an incompatible peer becomes null and the other fields are
// kept. Both ways log an error.
TEST(ServerEvent, TextsWithAZeroByte) {
  // The s suffix is needed: it takes the literal's full length, whereas a std::string built from a
  // plain literal would end at "Ada".
  const std::string name = "Ada\0 tablet"s;
  // The line repeats the uncut name, zero byte included. Positions count from 0, so the three
  // letters of "Ada" put the zero at 3.
  const std::string cut_line = "ERROR Can't turn Core str ("s + name + ") into a C str: nul byte found in provided data at position: 3";
  struct Case {
    std::string name;
    ServerManagerEvent event;
    std::function<void(const sorvik_server_manager_event_t&)> check;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases;
  cases.push_back({"pair request", {event::PairRequest{name}}, [](const auto& e) { EXPECT_STREQ(text_of(e), "Ada"); },
                   {cut_line}});
  cases.push_back({"services started", {event::ServicesStarted{name}}, [](const auto& e) { EXPECT_STREQ(text_of(e), "Ada"); },
                   {cut_line}});
  cases.push_back({"host name",
                   {event::IncompatibleApplication{peer("pad\0x"s, "com.tessa-hq.TessaronDrennor", 1021)}},
                   [](const auto& e) {
                     EXPECT_EQ(peer_of(e).host_name, nullptr);
                     EXPECT_STREQ(peer_of(e).app_identity, "com.tessa-hq.TessaronDrennor");
                   },
                   {"ERROR Payload host name string likely isn't C compatible: nul byte found in provided data at "
                    "position: 3"}});
  // A bad host name does not end the conversion: the identity is looked at as well, and the lines
  // come in that order. "com.tessa" has nine characters, hence position 9.
  cases.push_back({"both texts",
                   {event::IncompatibleNetProtocol{peer("\0"s, "com.tessa\0"s, 1022),
                                                   {sorvik_server::ProtocolIncompatible::Kind::PeerIsNewer, 1022}}},
                   [](const auto& e) {
                     EXPECT_EQ(peer_of(e).host_name, nullptr);
                     EXPECT_EQ(peer_of(e).app_identity, nullptr);
                     EXPECT_EQ(peer_of(e).incompatibility, 2u);
                   },
                   {"ERROR Payload host name string likely isn't C compatible: nul byte found in provided data at "
                    "position: 0",
                    "ERROR Payload app identity string likely isn't C compatible: nul byte found in provided data at "
                    "position: 9"}});
  // Not const, because the event is moved out of its case; each case can be converted once.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    sorvik_utils::log::ScopedCapture log;
    OwnedEvent record = convert(std::move(c.event));
    c.check(*record);
    record.reset();
    EXPECT_EQ(lines(log), c.lines);
  }
}

TEST(ServerEvent, QualityIsLentOnlyByAQualityUpdate) {
  OwnedEvent update = convert({event::QualityUpdate{}});
  sorvik_network_quality_t* quality = nullptr;
  EXPECT_EQ(take(sorvik_server_event_get_quality(update.get(), &quality)), kOk);
  // The same address shows that the quality is lent, not copied. It is valid until the event is
  // released and must not be freed by itself.
  EXPECT_EQ(quality, update->payload);

  OwnedEvent disconnected = convert({event::ClientDisconnected{}});
  // The variable's own address serves as a marker: it is not null and is no result the call could
  // give, so any write to quality would show.
  auto* const untouched = reinterpret_cast<sorvik_network_quality_t*>(&quality);
  quality = untouched;
  sorvik_utils::log::ScopedCapture log;
  EXPECT_EQ(take(sorvik_server_event_get_quality(disconnected.get(), &quality)), (Outcome{SorvikResultInvalidArgument, {}}));
  EXPECT_EQ(quality, untouched);
  // A refusal does not consume or alter the event; it can still be read and released.
  EXPECT_EQ(disconnected->type, SorvikServerManagerEventTypeClientDisconnected);
  EXPECT_EQ(lines(log), std::vector<std::string>{"ERROR Invalid event passed to get_quality: ClientDisconnected"});
}

TEST(ServerEvent, PairingCodeTextIsACopyThatOutlivesTheEvent) {
  OwnedEvent record = convert({event::QrCodeGenerated{{"TessaronDrennor/10.0.0.2:44555", {1, 0, 0, 1}}}});
  const auto* qr = static_cast<const sorvik_server_manager_qrinfo_t*>(record->payload);
  char* first = nullptr;
  char* second = nullptr;
  ASSERT_EQ(take(sorvik_server_manager_qrinfo_get_string(qr, &first)), kOk);
  ASSERT_EQ(take(sorvik_server_manager_qrinfo_get_string(qr, &second)), kOk);
  // Each call makes a new copy, so each result has to be freed.
  EXPECT_NE(first, second);
  // Released before the texts are read, so pointers into the event would dangle here.
  record.reset();
  EXPECT_EQ(take_string(first), "TessaronDrennor/10.0.0.2:44555");
  EXPECT_EQ(take_string(second), "TessaronDrennor/10.0.0.2:44555");
}

TEST(ServerEvent, PairingCodeTextWithAZeroByteIsRefused) {
  // The conversion accepts this text; the zero byte matters once the text is asked for as a C
  // string.
  OwnedEvent record = convert({event::QrCodeGenerated{{"Tessaron\0Drennor"s, {1}}}});
  char* payload = reinterpret_cast<char*>(&record);
  char* const untouched = payload;
  sorvik_utils::log::ScopedCapture log;
  // Unlike a pair request's name, the text is refused whole instead of being cut, and the
  // out-parameter keeps its marker. "Tessaron" has eight letters, which puts the zero byte at 8.
  EXPECT_EQ(take(sorvik_server_manager_qrinfo_get_string(static_cast<const sorvik_server_manager_qrinfo_t*>(record->payload),
                                                         &payload)),
            (Outcome{SorvikResultInvalidString, {}}));
  EXPECT_EQ(payload, untouched);
  EXPECT_EQ(lines(log), std::vector<std::string>{
                            "ERROR Payload string likely isn't C compatible: nul byte found in provided data at position: 8"});
}

TEST(ServerEvent, NullArgumentsInOrder) {
  OwnedEvent qr_event = convert({event::QrCodeGenerated{{"x", {1}}}});
  const auto* qr = static_cast<const sorvik_server_manager_qrinfo_t*>(qr_event->payload);
  // This manager was not started. The null event pointer must be refused before that matters, or
  // the poll would answer with the not-started error instead.
  sorvik_server_manager_t* server = sorvik_ffi_server::testing::test_manager();
  sorvik_server_manager_event_t* event = nullptr;
  sorvik_network_quality_t* quality = nullptr;
  char* text = nullptr;
  const uint8_t* data = nullptr;
  size_t len = 0;
  const Outcome refused{SorvikResultInvalidArgument, {}};
  struct Case {
    std::string name;
    std::function<SorvikResult()> call;
    std::vector<std::string> lines;
  };
  // Arguments are checked from left to right and the first null one decides. Null input handles
  // are logged; a null out-parameter is logged by get_code but not by the other three calls.
  const std::vector<Case> cases = {
      {"poll, both", [&] { return sorvik_server_manager_try_recv_event(nullptr, nullptr); }, {"ERROR Invalid server argument"}},
      {"poll, event", [&] { return sorvik_server_manager_try_recv_event(server, nullptr); }, {}},
      {"quality, both", [&] { return sorvik_server_event_get_quality(nullptr, nullptr); }, {"ERROR Invalid event argument"}},
      {"quality, out", [&] { return sorvik_server_event_get_quality(qr_event.get(), nullptr); }, {}},
      {"string, both", [&] { return sorvik_server_manager_qrinfo_get_string(nullptr, nullptr); },
       {"ERROR Invalid qrinfo argument"}},
      {"string, out", [&] { return sorvik_server_manager_qrinfo_get_string(qr, nullptr); }, {}},
      {"code, all", [&] { return sorvik_server_manager_qrinfo_get_code(nullptr, nullptr, nullptr); },
       {"ERROR Invalid qrinfo argument"}},
      {"code, data", [&] { return sorvik_server_manager_qrinfo_get_code(qr, nullptr, nullptr); },
       {"ERROR Invalid data argument"}},
      {"code, length", [&] { return sorvik_server_manager_qrinfo_get_code(qr, &data, nullptr); },
       {"ERROR Invalid data_len argument"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sorvik_utils::log::ScopedCapture log;
    EXPECT_EQ(take(c.call()), refused);
    EXPECT_EQ(lines(log), c.lines);
  }
  EXPECT_EQ(event, nullptr);
  EXPECT_EQ(quality, nullptr);
  EXPECT_EQ(text, nullptr);
  // The last case did pass data, so this shows that the missing length is noticed before anything
  // is written.
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0u);
  // Releasing null has to do nothing, as with free.
  sorvik_server_manager_event_free(nullptr);
  sorvik_server_manager_free(server);
}

// A missing payload on a kind that should have one is worth a warning, not a crash; the record
// itself is still released.
TEST(ServerEvent, ReleaseOfAPayloadTypeWithoutPayloadWarns) {
  for (sorvik_server_manager_event_type_t type : {0u, 2u, 8u, 11u}) {
    sorvik_utils::log::ScopedCapture log;
    // Made with new and handed over: the release deletes the record, so the test must not touch it
    // again.
    sorvik_server_manager_event_free(new sorvik_server_manager_event_t{type, nullptr});
    EXPECT_EQ(lines(log), std::vector<std::string>{"WARN Unexpected null payload for "s +
                                                   std::string(sorvik_server::event_type_name(type)) + " event"});
  }
  sorvik_utils::log::ScopedCapture log;
  // This kind carries no payload by design, so null is normal here and nothing is logged.
  sorvik_server_manager_event_free(new sorvik_server_manager_event_t{SorvikServerManagerEventTypeServicesStopped, nullptr});
  EXPECT_EQ(lines(log), std::vector<std::string>{});
}

// An encoder event other than Started has no sizes to report, yet the record keeps the
// VideoStarted type. Readers of this kind must therefore test the payload for null before using
// it.
TEST(ServerEvent, AVideoReportWithoutInitialStateCarriesNoPayload) {
  OwnedEvent record = convert(video_event({video::EncoderEvent::Stopped{}}));
  EXPECT_EQ(record->type, SorvikServerManagerEventTypeVideoStarted);
  EXPECT_EQ(record->payload, nullptr);
}

TEST(ServerEventPoll, BeforeStartIdleAndEnded) {
  const Outcome empty{SorvikResultEmptyChannel, {}};
  sorvik_server_manager_event_t untouched{};
  // A local record serves as the marker for "nothing handed out". It must not reach the release
  // call, so event is pointed back here after each real event is freed.
  sorvik_server_manager_event_t* event = &untouched;

  sorvik_server_manager_t* fresh = sorvik_ffi_server::testing::test_manager();
  // Using a manager before its start fails inside the core, and the caller sees that as a result
  // code with a message.
  EXPECT_EQ(take(sorvik_server_manager_try_recv_event(fresh, &event)),
            (Outcome{SorvikResultCorePanicError, "attempted to use server's controls without starting it"}));
  EXPECT_EQ(event, &untouched);
  sorvik_server_manager_free(fresh);

  // The pairing code comes first; then nothing, as often as asked.
  sorvik_server_manager_t* idle = sorvik_ffi_server::testing::idle_manager();
  // The poll does not wait, so this relies on the pairing code being queued by the time
  // idle_manager returns.
  ASSERT_EQ(take(sorvik_server_manager_try_recv_event(idle, &event)), kOk);
  ASSERT_NE(event, &untouched);
  EXPECT_EQ(event->type, SorvikServerManagerEventTypeQrCodeGenerated);
  char* payload = nullptr;
  EXPECT_EQ(take(sorvik_server_manager_qrinfo_get_string(static_cast<sorvik_server_manager_qrinfo_t*>(event->payload),
                                                         &payload)),
            kOk);
  EXPECT_FALSE(take_string(payload).empty());
  sorvik_server_manager_event_free(event);
  event = &untouched;
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(take(sorvik_server_manager_try_recv_event(idle, &event)), empty);
    EXPECT_EQ(event, &untouched);
  }
  // The running manager is ended with stop and is not passed to free as well, unlike the other two
  // in this test.
  EXPECT_EQ(take(sorvik_server_manager_stop(idle)), kOk);

  // Once the thread is gone the channel is closed, and the poll says so with an error different
  // from the empty one. A polling loop can thus tell "nothing yet" from "nothing more".
  sorvik_server_manager_t* ended = sorvik_ffi_server::testing::ended_manager();
  const std::string closed = "Error receiving server event: receiving on an empty and disconnected channel";
  sorvik_utils::log::ScopedCapture log;
  // Polled twice to show that the closed state lasts: both polls give the same answer and each
  // logs its line.
  for (int poll = 0; poll < 2; ++poll) {
    EXPECT_EQ(take(sorvik_server_manager_try_recv_event(ended, &event)), (Outcome{SorvikResultUnexpectedError, closed}));
    EXPECT_EQ(event, &untouched);
  }
  EXPECT_EQ(lines(log), (std::vector<std::string>{"ERROR " + closed, "ERROR " + closed}));
  sorvik_server_manager_free(ended);
}

// A coordinator that asks the user about a tablet when the test says so, as a handshake would.
class AskingCoordinator final : public sorvik_server::ListenerCoordinator {
 public:
  explicit AskingCoordinator(sorvik_server::PairingApproval approval, std::shared_ptr<std::atomic<bool>> ask)
      : approval_(std::move(approval)), ask_(std::move(ask)) {}
  void set_enabled(bool) override {}
  std::optional<sorvik_server::SessionOffer> try_session() override {
    // Reads and clears the flag in one step, so one request from the test leads to one question,
    // however often this is called.
    if (ask_->exchange(false)) {
      // The name is what the test later finds as the payload of the PairRequest event.
      tessa_peer_identity::PeerInfo peer;
      peer.name = "Ana's Tablet";
      (void)approval_.ask(peer);
    }
    // No session is offered whatever the approval says, so no client connects and the manager goes
    // on waiting.
    return std::nullopt;
  }
  void reset_pairing() override {}
  void update_has_wifi_interface(bool) override {}
  // A short pause, so that a thread calling this in a loop does not spin.
  void check_office_mode() override { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

 private:
  sorvik_server::PairingApproval approval_;
  // Shared with the test, which sets it from another thread; hence atomic, and hence a shared
  // pointer that stays valid whichever side ends first.
  std::shared_ptr<std::atomic<bool>> ask_;
};

// The timed receive against the real manager: an event that comes during the wait ends it at
// once, none in time gives 3005 after the wait, 0 only looks; before start and once ended it
// answers as the poll does.
TEST(ServerEventWait, WaitsForTheNextEventOrTheTimeout) {
  using Clock = std::chrono::steady_clock;
  const Outcome empty{SorvikResultEmptyChannel, {}};
  sorvik_server_manager_event_t untouched{};
  sorvik_server_manager_event_t* event = &untouched;

  sorvik_server_manager_t* fresh = sorvik_ffi_server::testing::test_manager();
  EXPECT_EQ(take(sorvik_server_manager_recv_event_timeout(fresh, &event, 10)),
            (Outcome{SorvikResultCorePanicError, "attempted to use server's controls without starting it"}));
  EXPECT_EQ(event, &untouched);
  {
    // Two refused calls but one line: the null server is logged, the null event pointer is not.
    // The second call also shows that the pointer is checked before the missing start.
    sorvik_utils::log::ScopedCapture log;
    EXPECT_EQ(take(sorvik_server_manager_recv_event_timeout(nullptr, &event, 10)),
              (Outcome{SorvikResultInvalidArgument, {}}));
    EXPECT_EQ(take(sorvik_server_manager_recv_event_timeout(fresh, nullptr, 10)),
              (Outcome{SorvikResultInvalidArgument, {}}));
    EXPECT_EQ(lines(log), std::vector<std::string>{"ERROR Invalid server argument"});
  }
  sorvik_server_manager_free(fresh);

  const auto ask = std::make_shared<std::atomic<bool>>(false);
  // The factory receives the approval object from the manager and passes it on, which lets the
  // coordinator raise a pairing question from inside the real manager.
  sorvik_server_manager_t* server = sorvik_ffi_server::testing::idle_manager(
      [ask](sorvik_server::PairingApproval approval) -> std::unique_ptr<sorvik_server::ListenerCoordinator> {
        return std::make_unique<AskingCoordinator>(std::move(approval), ask);
      });
  // The 5,000 ms are an upper bound for a slow machine; the call returns as soon as the pairing
  // code arrives.
  ASSERT_EQ(take(sorvik_server_manager_recv_event_timeout(server, &event, 5000)), kOk);
  EXPECT_EQ(event->type, SorvikServerManagerEventTypeQrCodeGenerated);
  sorvik_server_manager_event_free(event);
  event = &untouched;

  auto started = Clock::now();
  EXPECT_EQ(take(sorvik_server_manager_recv_event_timeout(server, &event, 0)), empty);
  // The call itself waits for nothing; the 50 ms leave room for scheduling.
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(50));
  started = Clock::now();
  EXPECT_EQ(take(sorvik_server_manager_recv_event_timeout(server, &event, 150)), empty);
  // The clock is read before the call and is steady, so the measured time cannot be shorter than a
  // full wait of 150 ms.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(150));
  EXPECT_EQ(event, &untouched);

  // The delay lets the main thread get into its wait first, so the event arrives during the wait
  // and not before it.
  std::thread asker([ask] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ask->store(true);
  });
  started = Clock::now();
  ASSERT_EQ(take(sorvik_server_manager_recv_event_timeout(server, &event, 20'000)), kOk);
  const auto waited = Clock::now() - started;
  asker.join();
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  // Far below the timeout of 20 seconds: a wait that ran to its end could not pass, so the event
  // must have woken it.
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the event did not end the wait";
  EXPECT_EQ(event->type, SorvikServerManagerEventTypePairRequest);
  // With a std::string on one side the comparison is by content; two char pointers would be
  // compared by address.
  EXPECT_EQ(static_cast<const char*>(event->payload), std::string("Ana's Tablet"));
  sorvik_server_manager_event_free(event);
  event = &untouched;
  EXPECT_EQ(take(sorvik_server_manager_stop(server)), kOk);

  sorvik_server_manager_t* ended = sorvik_ffi_server::testing::ended_manager();
  const std::string closed = "Error receiving server event: receiving on an empty and disconnected channel";
  sorvik_utils::log::ScopedCapture log;
  started = Clock::now();
  EXPECT_EQ(take(sorvik_server_manager_recv_event_timeout(ended, &event, 20'000)),
            (Outcome{SorvikResultUnexpectedError, closed}));
  // The closed channel ends the call at once, without using up the 20 seconds, so a loop around
  // the timed receive learns of the end quickly.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(event, &untouched);
  EXPECT_EQ(lines(log), std::vector<std::string>{"ERROR " + closed});
  sorvik_server_manager_free(ended);
}

}  // namespace
