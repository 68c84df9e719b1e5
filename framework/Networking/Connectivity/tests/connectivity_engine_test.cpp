// Channels, a service and the receiver router on a real tablet connection: tablet-sim echoes
// channel 9 and drops every datagram of type 4. A service on channel 9 gets its stream and
// datagram messages back in order with their types, and the dropped datagrams as loss
// dictionaries; the router's threads end when the session does and release their receivers; a
// second connection restarts the router and gets only its own messages. Sends on four threads
// race a new set-up of the channel's handles.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Networking/Connectivity/qx_channel.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "framework/Networking/Connectivity/qx_session_runtime_router.h"
#include "sorvik/conn_data.h"

extern "C" {
#include "tablet_fixture.h"
}

namespace {

using namespace framework::networking::connectivity;
using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;
using namespace std::chrono_literals;

// The expected texts in echo_round spell these numbers out, as "9/3/...", "9/6/..." and "9/4/...",
// and kArgs repeats the dropped type as "4". Changing a constant here means changing those too.
constexpr std::uint8_t kChannel = 9;
constexpr std::uint8_t kStreamType = 3;
constexpr std::uint8_t kDgramType = 6;
constexpr std::uint8_t kDroppedType = 4;

// A plain int is enough because the sender threads of the race never call check().
int failures = 0;

// A failed check is printed and counted but does not stop the run, so code after it must cope with
// the condition being false.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
    ++failures;
  }
}

// Atomic because the router's threads count while the test polls. The count runs over the whole
// test: 3 after the first session, 6 after the second.
std::atomic<int> receivers_released{0};
// The count goes up after the real free, so a test that sees the number knows the handle is
// already gone.
void count_stream_free(sorvik_session_stream_receiver_t* r) {
  sorvik_session_stream_receiver_free(r);
  ++receivers_released;
}
void count_dgram_free(sorvik_session_dgram_receiver_t* r) {
  sorvik_session_dgram_receiver_free(r);
  ++receivers_released;
}
void count_lost_free(sorvik_session_lost_receiver_t* r) {
  sorvik_session_lost_receiver_free(r);
  ++receivers_released;
}

// Only the three receiver releases are replaced; the other entries stay as the default constructor
// leaves them, so the rest of the test runs on the real engine.
QXSessionFunctions counting_functions() {
  QXSessionFunctions f;
  f.stream_receiver_free = &count_stream_free;
  f.dgram_receiver_free = &count_dgram_free;
  f.lost_receiver_free = &count_lost_free;
  return f;
}

class EchoService : public QXService {
 public:
  void streamDidReceiveMessage(const std::shared_ptr<QXReadData>& m, std::uint8_t type) { keep(stream, m, type); }
  void dgramDidReceiveMessage(const std::shared_ptr<QXReadData>& m, std::uint8_t type) { keep(dgram, m, type); }
  void dgramDidLoseMessages(const QXLossReports& reports) override {
    std::lock_guard guard(lock);
    for (const auto& r : reports) {
      // The three numbers of a report make one text: channel 9, type 4 and ID 71 become "9/4/71",
      // which echo_round looks for.
      auto number = [&](const char* key) { return *r.at(key).get<std::int64_t>(); };
      lost.push_back(std::to_string(number("channel")) + "/" + std::to_string(number("msg_type")) + "/" +
                     std::to_string(number("msg_id")));
    }
    changed.notify_all();
  }

  template <typename Done>
  bool waitUntil(Done done, std::chrono::milliseconds within = 1000ms) {
    // The predicate runs with the lock held, so it may read the lists directly but must not lock
    // again, as std::mutex is not recursive. On a timeout the predicate's last value is returned.
    std::unique_lock guard(lock);
    return changed.wait_for(guard, within, [&] { return done(); });
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> stream, dgram, lost;

 private:
  void keep(std::vector<std::string>& list, const std::shared_ptr<QXReadData>& m, std::uint8_t type) {
    // The bytes are a view into the message; the list gets a std::string copy, so it does not
    // depend on how long the message lives.
    const auto bytes = m->dataNoCopy();
    std::lock_guard guard(lock);
    // The channel comes from the message's own info and the type from the callback's argument, so
    // a wrong value in either shows up in the text. A first echo reads "9/3/first one".
    list.push_back(std::to_string(m->messageInfo().channel) + "/" + std::to_string(type) + "/" +
                   std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    changed.notify_all();
  }
};

// Takes no lock itself: for a service's lists, call it with the service's lock held, as the
// waitUntil predicates do.
bool contains(const std::vector<std::string>& list, const std::string& item) {
  for (const auto& i : list) {
    if (i == item) return true;
  }
  return false;
}

// Hands the session's senders and quality lock to the channel and its receivers to the router.
void connect_session(const sorvik_conn_data_t* conn, QXChannel& channel, QXSessionRuntimeRouter& router) {
  const sorvik_session_channels_t* channels = conn->session_channels;
  sorvik_session_stream_sender_t* stream = nullptr;
  sorvik_session_dgram_sender_t* dgram = nullptr;
  sorvik_network_quality_lock_t* quality = nullptr;
  sorvik_session_stream_receiver_t* stream_rx = nullptr;
  sorvik_session_dgram_receiver_t* dgram_rx = nullptr;
  sorvik_session_lost_receiver_t* lost_rx = nullptr;
  // Each getter fills a handle through its out pointer and reports success as code 0. A failure is
  // only counted, and the handle is still passed on below.
  check(sorvik_session_channels_get_stream_sender(channels, &stream).code == 0, "stream sender");
  check(sorvik_session_channels_get_dgram_sender(channels, &dgram).code == 0, "dgram sender");
  check(sorvik_conn_data_get_network_quality_lock(conn, &quality).code == 0, "quality lock");
  check(sorvik_session_channels_get_stream_receiver(channels, &stream_rx).code == 0, "stream receiver");
  check(sorvik_session_channels_get_dgram_receiver(channels, &dgram_rx).code == 0, "dgram receiver");
  check(sorvik_session_channels_get_lost_receiver(channels, &lost_rx).code == 0 && lost_rx != nullptr, "lost receiver");
  channel.setupWithSenders(stream, dgram, quality);
  // The channel is set up and registered before the router starts reading, so the first message to
  // arrive already finds its handler.
  router.setStreamHandler(channel.shared_from_this(), kChannel);
  router.setDatagramHandler(channel.shared_from_this(), kChannel);
  // From here on the router releases the three receivers, through the counting functions it was
  // made with.
  router.startWithStreamReceiver(stream_rx, dgram_rx, lost_rx);
}

// Stream messages in order, then a datagram (sent again until it comes back), then dropped ones.
void echo_round(EchoService& service, const std::string& tag) {
  // The tag goes into every echoed text, which lets the second round tell its own messages from
  // those of the first.
  const std::vector<std::string> texts = {tag + " one", tag + " two", tag + " three"};
  for (const auto& text : texts) {
    auto message = QXWriteData::writeDataWithBytes(text.data(), text.size());
    check(service.streamSendMessage(*message, kStreamType, nullptr), "stream send " + text);
  }
  check(service.waitUntil([&] { return service.stream.size() >= texts.size(); }, 20000ms), tag + ": stream echoes");
  {
    std::lock_guard guard(service.lock);
    // Bounded by both sizes because the wait above may have timed out with fewer echoes, and
    // check() does not stop the round.
    for (std::size_t i = 0; i < texts.size() && i < service.stream.size(); ++i) {
      check(service.stream[i] == "9/3/" + texts[i], tag + ": stream echo in order: " + service.stream[i]);
    }
  }
  const std::string dgram_text = tag + " datagram";
  bool echoed = false;
  // A datagram may be lost on the way, so one lost echo must not fail the test. Up to 20 sends
  // each wait the default second, about 20 seconds at worst.
  for (int round = 0; round < 20 && !echoed; ++round) {
    auto message = QXWriteData::writeDataWithBytes(dgram_text.data(), dgram_text.size());
    // Each attempt gets its own ID, 500 to 519, well apart from the IDs 71 to 73 of the dropped
    // sends.
    message->_ID = 500 + static_cast<std::uint32_t>(round);
    message->_messageInfo.type = kDgramType;
    // Type and ID travel in the message here and the arguments are 0, while the dropped sends
    // below pass them as arguments. The expected "9/6/" shows that the message's own type reaches
    // the other side.
    check(service.dgramSendMessage(*message, 0, 0, nullptr), "dgram send");
    // Searched for rather than counted, since a late echo of an earlier attempt can make the same
    // text appear twice.
    echoed = service.waitUntil([&] { return contains(service.dgram, "9/6/" + dgram_text); });
  }
  check(echoed, tag + ": datagram echo with its type");
  const std::uint32_t dropped[] = {71, 72, 73};
  for (const auto id : dropped) {
    auto message = QXWriteData::writeDataWithBytes("x", 1);
    check(service.dgramSendMessage(*message, kDroppedType, id, nullptr), "dropped send");
  }
  // Each ID has to turn up somewhere in the list; the order of the reports and any additional ones
  // do not matter.
  check(service.waitUntil([&] {
          for (const auto id : dropped) {
            if (!contains(service.lost, "9/4/" + std::to_string(id))) return false;
          }
          return true;
        }, 20000ms),
        tag + ": dropped datagrams come back as loss dictionaries");
}

// Polls every 10 ms, for conditions that do not signal the service's condition variable. The
// predicate does its own locking, and it is tried before the deadline, so a condition that already
// holds succeeds at once.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Four threads send while the channel is set up again with fresh handles of the same session.
void sends_race_a_new_set_up(const sorvik_conn_data_t* conn, QXChannel& channel) {
  std::atomic<bool> done{false};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the thread starts. Threads
    // 0 and 2 send on the stream, 1 and 3 send datagrams.
    senders.emplace_back([&, i] {
      auto message = QXWriteData::writeDataWithBytes("race", 4);
      while (!done.load()) {
        if (i % 2 == 0) {
          // Results are ignored: the race is about sending while the handles are replaced, not
          // about delivery.
          channel.streamSendMessage(*message, 2, nullptr);
        } else {
          channel.dgramSendMessage(*message, 2, 1000, nullptr);
        }
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    sorvik_session_stream_sender_t* stream = nullptr;
    sorvik_session_dgram_sender_t* dgram = nullptr;
    sorvik_network_quality_lock_t* quality = nullptr;
    sorvik_session_channels_get_stream_sender(conn->session_channels, &stream);
    sorvik_session_channels_get_dgram_sender(conn->session_channels, &dgram);
    sorvik_conn_data_get_network_quality_lock(conn, &quality);
    channel.setupWithSenders(stream, dgram, quality);
  }
  // The senders loop until this flag is set, so it has to come before the joins, and the joins
  // before the return, because the threads refer to locals of this function.
  done.store(true);
  for (auto& t : senders) t.join();
  check(channel.isConnected(), "still connected after the race");
}

// Ends with a null pointer, like an argv list. Both connections use the same arguments, so both
// drop type 4.
const char* const kArgs[] = {"--echo", "--drop-datagrams", "4", nullptr};

void checks(tablet_fixture* f) {
  // Router, channel and service live through both connections; only the session's handles are
  // replaced.
  auto router = QXSessionRuntimeRouter::router(counting_functions());
  auto channel = QXChannel::channelWithNumber(kChannel, "Echo", std::make_shared<QXChannelDriver>());
  auto service = QXService::serverServiceWithChannel<EchoService>(channel);
  connect_session(f->conn_data, *channel, *router);
  echo_round(*service, "first");
  sends_race_a_new_set_up(f->conn_data, *channel);
  const auto quality = channel->networkQuality();
  check(quality.RTT >= 0 && quality.throughput >= 0, "a network quality snapshot");
  // The session runs on datagrams (QUIC): no write thread's backlog, and the estimates none.
  const auto side = channel->sendSide();
  check(!side.stream && !side.backlog && side.deliveryRates.empty(), "a datagram session has no send backlog");

  // The session ends: its three threads end and release their receivers.
  check(fixture_end_tablet(f) == 0, "tablet-sim ends");
  // All three threads must be done before the connection data is freed and the lists are cleared
  // below.
  check(wait_for([] { return receivers_released.load() == 3; }, 20000ms), "the first session's threads end");

  // A second connection: the router restarts with its receivers and delivers only its messages.
  pthread_mutex_lock(&f->mutex);
  // The pointer is shared with the fixture, so it is swapped under its mutex. Setting it to null
  // lets the wait below recognise the second connection by a pointer that is no longer null.
  sorvik_conn_data_t* first = f->conn_data;
  f->conn_data = nullptr;
  pthread_mutex_unlock(&f->mutex);
  sorvik_conn_data_free(first);
  {
    std::lock_guard guard(service->lock);
    // Echoes of the race may be in here as well, and echo_round compares the stream list from
    // index 0, so it has to start empty.
    service->stream.clear();
    service->dgram.clear();
    service->lost.clear();
  }
  check(fixture_spawn_tablet(f, kArgs) == 1, "second tablet-sim");
  const bool again = wait_for(
      [f] {
        pthread_mutex_lock(&f->mutex);
        const bool connected = f->conn_data != nullptr;
        pthread_mutex_unlock(&f->mutex);
        return connected;
      },
      60000ms);
  check(again, "the second connection");
  // Without a connection there is nothing to go on with: connect_session would read through a null
  // pointer.
  if (!again) return;
  connect_session(f->conn_data, *channel, *router);
  echo_round(*service, "second");
  {
    std::lock_guard guard(service->lock);
    for (const auto& s : service->stream) check(s.find("first") == std::string::npos, "nothing of the first session: " + s);
  }
  check(fixture_end_tablet(f) == 0, "second tablet-sim ends");
  check(wait_for([] { return receivers_released.load() == 6; }, 20000ms), "the second session's threads end");
}

}  // namespace

int main() {
  // A fixture that reports failure counts as one more failed check, so the exit code covers both.
  if (!fixture_run("connectivity", kArgs, checks)) ++failures;
  if (failures == 0) std::printf("connectivity engine checks passed\n");
  return failures == 0 ? 0 : 1;
}
