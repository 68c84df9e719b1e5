// The meter's loop on simulated time: what each interval carries, when intervals end, the held
// message, retries against a full path and every exit with its line, link switches and saved rates.
#include <gtest/gtest.h>

#include <array>

#include <numeric>

#include "sorvik_net/tests/support/log_capture.h"
#include "sorvik_rate_control/integrated/stepped.h"
#include "sorvik_services_server/video/integrated_meter/integrated_meter.h"
#include "sorvik_services_server/video/integrated_meter/tests/support.h"

namespace sorvik_services_server::video::integrated_meter {
namespace {

using namespace testing;
using sorvik_net::test::LogCapture;

// One meter thread run on the test's own thread, on simulated time, over items queued before it
// starts; the queue closes after them unless told otherwise.
struct MeterRun {
  // Shared with the sender and the scripted rates, so that sends, sleeps and interval ends all
  // fall on one time line. It must stay declared before `rates`, as must the timeline and the
  // budget: members are initialised in declaration order and `rates` copies all three.
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>();
  std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
  StateTree tree = temporary_tree();
  NetworkQualityLock quality = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  AtomicMeteredThroughput budget = std::make_shared<std::atomic<std::uint64_t>>(kInitialByteBudget);
  std::shared_ptr<PendingEvents> events = std::make_shared<PendingEvents>();
  // Nothing is sent on this channel or on the disconnect channel. Holding the senders keeps the
  // channels open; dropping command_tx is what tells the thread that its meter has been released.
  sorvik_utils::channel::Sender<std::monostate> command_tx;
  sorvik_utils::channel::Receiver<std::monostate> command_rx;
  sorvik_utils::channel::Sender<std::monostate> disconnect_tx;
  sorvik_utils::channel::Receiver<std::monostate> disconnect_rx;
  // Answers 1,024,000 at each interval end unless a test replaces `answer` before the run. The
  // answer's argument is the zero-based number of the call.
  ScriptedRates rates{clock, timeline, budget, [](std::size_t) { return std::uint64_t{1'024'000}; }, {}, 0, {}, {}};
  std::shared_ptr<RecordingSender> sender;
  RateControlFactory rate_controls;  // the scripted ones unless set
  std::shared_ptr<LossTally> losses;
  NetworkIdentity network;  // none: the network cannot be told
  Instant started{};

  // `accepted` is how many messages the sender takes before it refuses the rest: 3 lets three
  // through, 0 refuses from the first, and no value sets no limit.
  explicit MeterRun(std::optional<std::size_t> accepted = std::nullopt)
      : sender(std::make_shared<RecordingSender>(clock, timeline, accepted)) {
    std::tie(command_tx, command_rx) = sorvik_utils::channel::bounded<std::monostate>(0);
    std::tie(disconnect_tx, disconnect_rx) = sorvik_utils::channel::bounded<std::monostate>(0);
  }

  // The event goes into the queue before the flag is raised, and the lock is held until the
  // function returns, so a raised flag means that there is an event to find. Called before run(),
  // it is seen at the first message.
  void queue_event(ThrottleEvent event) {
    auto queue = events->queue.lock();
    (*queue)->push_back(std::move(event));
    events->pending.store(true);
  }

  // Runs the whole loop on the calling thread and returns only when the loop exits. Everything a
  // test wants to change, such as rates, losses, quality or events, must be set beforehand or from
  // a callback made during the run.
  MeterExit run(std::vector<EncoderOutboundQueueData> items) {
    auto [tx, rx] = sorvik_utils::channel::unbounded<EncoderOutboundQueueData>();
    for (auto& item : items) EXPECT_TRUE(tx.send(std::move(item)));
    // Closes the queue behind the items. With no other thread to feed it, an open queue would
    // leave the loop waiting for an item that cannot come.
    tx = {};
    started = clock->now();
    return run_thread(MeterThreadInputs{
        .datagrams = sender,
        .disconnected = disconnect_rx,
        .command_rx = command_rx,
        .encoder_rx = std::move(rx),
        .quality = quality,
        .tree = tree,
        .byte_budget = budget,
        .events = events,
        .options = MeterOptions{clock, rate_controls ? rate_controls : rates.factory(), {}, {}, network},
        .losses = losses,
    });
  }
};

// Tells a failed read from a missing name: an error fails the test with its text and gives no
// value, while a name that was never saved gives no value quietly. The error is read only when the
// expectation fails, since gtest evaluates the streamed message only then.
std::optional<std::uint32_t> stored_rate(const GlobalState& tree, std::string_view name) {
  auto rate = tree.video.rate_control_storage.rate_for_name(name);
  EXPECT_TRUE(rate) << rate.error().log_text();
  return rate ? *rate : std::nullopt;
}

// Each tile is numbered by its position, which lets a test check the order of the sends by
// identifier. The number is 16 bits wide, so more than 65,536 tiles would repeat identifiers.
std::vector<EncoderOutboundQueueData> tiles(std::size_t count, std::size_t wire_size) {
  std::vector<EncoderOutboundQueueData> items;
  for (std::size_t i = 0; i < count; ++i) items.push_back(tile_item(wire_size, static_cast<std::uint16_t>(i)));
  return items;
}

TEST(MeterPacing, IntervalsCarryAtMostTheirShareOfTheBudget) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // wire sizes of the items, in order
    std::uint64_t rate;              // every answer of the rate control
    std::vector<std::size_t> per_interval;
    std::vector<std::uint64_t> capacities;  // none for the intervals that carry oversized messages
  };
  auto repeat = [](std::size_t n, std::size_t size) { return std::vector<std::size_t>(n, size); };
  auto join = [](std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // In the first case eleven messages make 11,000 bytes and a twelfth would make 12,000, over
  // 11,946, so it is held. At 17,066 seventeen fit, and 11 + 11 + 17 + 17 leaves 4 of the 60. In
  // the third case 13 x 900 = 11,700 fits but 14 would need 12,600; later only one 900 fits in
  // 1,000.
  const std::vector<Case> cases = {
      // 716,800 / 60 for the first two intervals (the second still uses the budget that stood before
      // the first update), then 1,024,000 / 60.
      {"first capacity 11,946, then 17,066", repeat(60, 1000), 1'024'000, {11, 11, 17, 17, 4},
       {11'946, 11'946, 17'066, 17'066, 17'066}},
      {"a message of a whole sixtieth goes out over the capacity", join({6000, 12000}, repeat(2, 100)), 716'800,
       {2, 2}, {0, 11'946}},
      // The lower budget first limits the third interval; the held message leads each next one.
      {"a falling budget limits the interval after next", repeat(30, 900), 60'000, {13, 13, 1, 1, 1, 1},
       {11'946, 11'946, 1'000, 1'000, 1'000, 1'000}},
      // Messages of at least the new sixtieth (1,000) all go out in the interval that sees it.
      {"oversized against the budget as it is now", repeat(20, 1200), 60'000, {9, 11}, {11'946, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeterRun run;
    run.rates.answer = [rate = c.rate](std::size_t) { return rate; };
    std::vector<EncoderOutboundQueueData> items;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) items.push_back(tile_item(c.sizes[i], static_cast<std::uint16_t>(i)));
    EXPECT_EQ(run.run(std::move(items)), MeterExit::EncoderQueueClosed);

    const auto intervals = run.timeline->intervals();
    std::vector<std::size_t> counts;
    for (const auto& interval : intervals) counts.push_back(interval.size());
    // An interval that had begun but got no message before the queue closed shows up as a trailing
    // zero, which is no part of the expected pattern.
    if (counts.back() == 0) counts.pop_back();
    EXPECT_EQ(counts, c.per_interval);
    for (std::size_t k = 0; k < intervals.size() && k < c.capacities.size(); ++k) {
      // Zero marks an interval with oversized messages, which may exceed its share: 6,000 + 12,000
      // = 18,000 bytes leave in the first interval of the second case.
      if (c.capacities[k] == 0) continue;
      const std::size_t carried = std::accumulate(intervals[k].begin(), intervals[k].end(), std::size_t{0},
                                                  [](std::size_t sum, const Entry& e) { return sum + e.bytes; });
      EXPECT_LE(carried, c.capacities[k]) << "interval " << k;
    }
    // Nothing reordered or lost: a held message is the first of the next interval.
    const auto sent = run.timeline->of_kind(Entry::Kind::Sent);
    ASSERT_EQ(sent.size(), c.sizes.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].message_id, tile_id(static_cast<std::uint16_t>(i)));
      EXPECT_EQ(sent[i].bytes, c.sizes[i]);
    }
    const auto ends = run.timeline->of_kind(Entry::Kind::IntervalEnd);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends[0].budget, kInitialByteBudget) << "the encoder sees 716,800 until the first interval end";
    EXPECT_EQ(run.budget->load(), c.rate);
  }
}

// Of the 60 tiles, 11 + 11 + 17 + 17 = 56 fill four intervals. The last four go out in a fifth
// that the closed queue cuts short, which is why exactly four ends are expected.
TEST(MeterPacing, NoIntervalEndsEarlyAndTheLastStretchIsPolled) {
  MeterRun run;
  EXPECT_EQ(run.run(tiles(60, 1000)), MeterExit::EncoderQueueClosed);
  const auto ends = run.timeline->of_kind(Entry::Kind::IntervalEnd);
  ASSERT_EQ(ends.size(), 4u);
  // Starting from the run's own start time puts the first interval under the same check as the
  // later ones.
  Instant previous = run.started;
  for (const auto& end : ends) {
    EXPECT_GE(end.at - previous, kIntervalLength);
    // The margin is 50 microseconds, room for the clock reads around an interval's end but far
    // less than one interval.
    EXPECT_LE(end.at - previous, kIntervalLength + Duration(50'000)) << "an interval ran late";
    previous = end.at;
  }
  for (const Duration sleep : run.clock->sleeps()) EXPECT_LE(sleep, kIntervalLength - kPollWindow);
  // A full interval waits for each of its three later quarters and for its end: a sleep, then
  // polling, each time.
  EXPECT_EQ(run.clock->sleeps().size(), 4 * ends.size());
}

// An interval's bytes leave in four slices: none starts before its quarter of the interval, and
// none carries more than a quarter of the interval's capacity beyond one message.
TEST(MeterPacing, EachQuarterOfAnIntervalCarriesAQuarterOfItsShare) {
  // `start` comes from a logged end, slightly later than the true start, so a send at the very
  // beginning of a quarter could seem to belong to the one before. With an interval of a sixtieth
  // of a second, a send 4.160 ms after the logged start would give quarter 0; with 10 microseconds
  // added it gives quarter 1.
  constexpr Duration kLogSlack{10'000};
  MeterRun run;
  run.rates.answer = [](std::size_t) { return 1'024'000; };
  // Fifty thousand bytes are enough for three full intervals: 23, 23 and 34 tiles of 500 bytes,
  // with 20 left over for a fourth.
  EXPECT_EQ(run.run(tiles(100, 500)), MeterExit::EncoderQueueClosed);
  const auto ends = run.timeline->of_kind(Entry::Kind::IntervalEnd);
  ASSERT_GE(ends.size(), 3u);
  Instant start = run.started;
  std::size_t k = 0;
  for (const auto& interval : run.timeline->intervals()) {
    // The closing interval has no logged end and need not fill its quarters, so it is left out.
    if (k >= ends.size()) break;
    // The answer given at the first interval end takes effect only in the third interval, hence
    // the old budget for k = 0 and 1.
    const std::uint64_t capacity = (k < 2 ? 716'800 : 1'024'000) / 60;
    std::array<std::size_t, 4> carried{};
    for (const Entry& e : interval) {
      // The interval's end is logged a few clock reads after the next one starts.
      const auto quarter = static_cast<std::size_t>((e.at - start + kLogSlack) * 4 / kIntervalLength);
      ASSERT_LT(quarter, 4u) << "a send after its interval's end";
      carried[quarter] += e.bytes;
    }
    SCOPED_TRACE("interval " + std::to_string(k));
    // The extra 500 is one tile, which may cross the slice's limit. That allows 2,986 + 500 =
    // 3,486 bytes per quarter at first and 4,266 + 500 = 4,766 from the third interval on.
    for (std::size_t q = 0; q < 4; ++q) EXPECT_LE(carried[q], capacity / 4 + 500) << "quarter " << q;
    EXPECT_GT(carried[3], 0u) << "the last quarter carries its share too";
    // An interval starts where the previous one ended, so this has to follow the checks that still
    // measure from the old start.
    start = ends[k].at;
    ++k;
  }
}

TEST(MeterPacing, WaitSleepsToThePollWindowThenPolls) {
  struct Case {
    const char* name;
    Duration left;
    std::vector<Duration> sleeps;
  };
  // Reading the simulated clock costs time, so the expected sleep is shorter by the one read that
  // wait_until makes before it sleeps. With less than the poll window left it only polls, and an
  // end already past returns without sleeping.
  const std::vector<Case> cases = {
      {"a whole interval", kIntervalLength, {kIntervalLength - kPollWindow - SimClock::kReadCost}},
      {"inside the poll window", kPollWindow / 2, {}},
      {"already over", Duration(-5'000), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimClock clock;
    const Instant end = clock.now() + c.left;
    wait_until(clock, end);
    const Instant done = clock.now();
    EXPECT_GE(done, end);
    EXPECT_EQ(clock.sleeps(), c.sleeps);
  }
}

TEST(MeterSends, TilePayloadsReachTheSenderAtTheEncodersAddress) {
  MeterRun run;
  const CompressedTile tile = tile_of(2000, 1, 2);
  std::vector<std::uint8_t> segment(500, 7);
  // The segment's address is noted before its vector is moved into the item. The tile is shared
  // instead, so its own buffer can still be asked for after the run.
  const std::uint8_t* segment_address = segment.data();
  std::vector<EncoderOutboundQueueData> items;
  items.push_back(outbound::Tile{tile, 1, true});
  items.push_back(outbound::H264Segment{{std::move(segment)}, 1, 0});
  EXPECT_EQ(run.run(std::move(items)), MeterExit::EncoderQueueClosed);
  const auto sent = run.timeline->of_kind(Entry::Kind::Sent);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload, tile.bytes().data());
  EXPECT_EQ(sent[1].payload, segment_address);
  EXPECT_EQ(sent[1].message_type, kH264MessageType);
}

TEST(MeterSends, AFullPathSeesTheSameMessageOncePerIntervalUntilOneSecondWithoutSuccess) {
  // Refused sends are logged at trace level, so the capture has to go down that far for the count
  // at the end of this test.
  LogCapture log(sorvik_utils::log::Level::Trace);
  // The sender takes tiles 0 to 2 and refuses from tile 3 on. The loop must then stay with tile 3,
  // since going on to tile 4 would lose a message.
  MeterRun run(3);
  EXPECT_EQ(run.run(tiles(10, 100)), MeterExit::SendsStalled);

  const auto intervals = run.timeline->intervals(true);
  const auto sent = run.timeline->of_kind(Entry::Kind::Sent);
  ASSERT_EQ(sent.size(), 3u);
  const auto refused = run.timeline->of_kind(Entry::Kind::Refused);
  ASSERT_GE(refused.size(), 10u);
  for (const auto& r : refused) EXPECT_EQ(r.message_id, tile_id(3)) << "the held message is retried";
  // The first interval is skipped because it holds the three successful sends as well. Each later
  // one must contain a single retry.
  for (std::size_t k = 1; k < intervals.size(); ++k) EXPECT_EQ(intervals[k].size(), 1u) << "interval " << k;
  EXPECT_GT(refused.back().at - sent.back().at, kSendStall);
  // Together these two checks pin the moment of giving up: the last refusal lies beyond the limit
  // since the last success, and the one before it does not.
  EXPECT_LE(refused[refused.size() - 2].at - sent.back().at, kSendStall) << "gave up one retry late";

  const auto lines = log.lines(kMeterTarget);
  const auto give_up = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    // The text is matched only up to "1." because the digits after it depend on the exact
    // simulated time; the end of the line is checked separately below.
    return l.starts_with("INFO No tile data or deferred tile data has been successfully sent for 1.");
  });
  ASSERT_NE(give_up, lines.end());
  EXPECT_TRUE(give_up->ends_with("s.  Exiting meter thread.")) << *give_up;
  EXPECT_EQ(lines.back(), "INFO Stopping meter.");
  EXPECT_GE(log.count_starting(kMeterTarget, "TRACE Error sending from NetMeter - outgoing tx channel timed out, is "
                                        "disconnected, or connectivity type switching in progress. Error: timed out"),
            9u);
}

TEST(MeterSends, WithoutAnySuccessItRetriesUntilTheMeterIsReleased) {
  LogCapture log;
  // With nothing ever accepted there is no last success to measure a stall from, so the loop does
  // not end with SendsStalled however long the refusals go on.
  MeterRun run(0);
  run.sender->on_attempt = [&](std::size_t attempt) {
    // Dropping the sender from inside the fortieth attempt disconnects the command channel. That
    // attempt is still refused, and the release is noticed before a forty-first, so the count
    // below is exact.
    if (attempt == 40) run.command_tx = {};  // four seconds of refusals, then the meter goes
  };
  EXPECT_EQ(run.run(tiles(2, 100)), MeterExit::MeterReleased);
  EXPECT_EQ(run.timeline->of_kind(Entry::Kind::Refused).size(), 40u);
  EXPECT_EQ(log.lines(kMeterTarget), (std::vector<std::string>{
                                    "INFO NetMeter's command_rx thread has disconnected (the encoder has likely shut "
                                    "down) - exiting meter thread",
                                    "INFO Stopping meter."}));
}

TEST(MeterEvents, StopIsSeenWhenAboutToSendAndDropsTheMessage) {
  LogCapture log;
  MeterRun run;
  run.queue_event(Stop{});
  EXPECT_EQ(run.run(tiles(3, 100)), MeterExit::Stopped);
  // An empty timeline shows that not even the first of the three tiles reached the sender and that
  // no interval ended. The pending flag must be down again because the thread has taken the event.
  EXPECT_TRUE(run.timeline->entries().empty());
  EXPECT_FALSE(run.events->pending.load());
  EXPECT_EQ(log.lines(kMeterTarget), (std::vector<std::string>{"INFO NetMeter stop issued via pending event, exiting thread",
                                                          "INFO Stopping meter."}));
}

TEST(MeterEvents, AClosedQueueEndsTheThreadWithItsLine) {
  LogCapture log;
  MeterRun run;
  EXPECT_EQ(run.run({}), MeterExit::EncoderQueueClosed);
  EXPECT_EQ(log.lines(kMeterTarget),
            (std::vector<std::string>{"INFO Meter compressed tile receiver has an error (the encoder has likely shut "
                                      "down) - exiting meter thread",
                                      "INFO Stopping meter."}));
}

TEST(MeterEvents, ASwitchToAWiredLinkStartsFromItsDefaultWithoutASavedRate) {
  LogCapture log;
  MeterRun run;
  // A saved WiFi rate gives the first rate control something to restore, so that a value leaking
  // into the wired one would show.
  ASSERT_TRUE(run.tree->video.rate_control_storage.set_rate_for_name("WiFi-Unknown", 3'000'000));
  sorvik_rate_control::sorvik_state_machine::SteppedMachines machines([clock = run.clock] { return clock->now(); });
  sorvik_rate_control::integrated::RateControlOptions options;
  // A default-constructed expected holds a value, here an empty optional: the lookup succeeds but
  // finds no WiFi interface.
  options.wifi = [] { return std::expected<std::optional<sorvik_rate_control::integrated::WifiInterface>, std::string>(); };
  options.machines = machines.factory();
  options.clock = [clock = run.clock] { return clock->now(); };
  std::vector<std::pair<ResolvedAdapterType, std::optional<double>>> made;
  // Wraps the real factory: it notes the type and initial rate of each request, then passes them
  // on, so the run uses real rate controls while the test sees how they were made.
  run.rate_controls = [&, real = integrated_rate_controls(options)](ResolvedAdapterType type, std::optional<double> initial) {
    made.emplace_back(type, initial);
    return real(type, initial);
  };
  // Queued before the run, yet handled only when the first message is about to go. The WiFi rate
  // control already exists by then, which is why two are expected, in this order.
  run.queue_event(UpdateNetworkQuality{NetworkQuality::default_network_quality_lock(ResolvedAdapterType::Ethernet)});

  EXPECT_EQ(run.run(tiles(13, 1000)), MeterExit::EncoderQueueClosed);
  EXPECT_EQ(made, (std::vector<std::pair<ResolvedAdapterType, std::optional<double>>>{
                      {ResolvedAdapterType::WiFi, 3'000'000}, {ResolvedAdapterType::Ethernet, std::nullopt}}));
  EXPECT_EQ(run.budget->load(), 26'214'400u);
  const auto lines = log.lines(kMeterTarget);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO NetMeter update_session via pending event"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO NetMeter updated session sender and created new rate control [WiFi] -> [Ethernet]"),
            lines.end());
  EXPECT_EQ(stored_rate(*run.tree, "WiFi-Unknown"), std::optional<std::uint32_t>(3'000'000))
      << "a wired link saves nothing";
}

TEST(MeterSavedRates, NamesPerConnectionTypeAndNetwork) {
  struct Case {
    ResolvedAdapterType type;
    std::optional<std::string> ssid;
    std::optional<std::string> network;
    std::optional<std::string> name;
  };
  const std::optional<std::string> none;
  const std::string lan = "eth0-02:fc:00:00:00:05";
  // WiFi prefers its SSID, then the network, then "Unknown". EthernetAndWiFi ignores the SSID and
  // falls back to its bare name. Ethernet without a network has no name, and neither do the two
  // P2P kinds and USB, even with one.
  const std::vector<Case> cases = {
      {ResolvedAdapterType::WiFi, "Office 5G", lan, "WiFi-Office 5G"},
      {ResolvedAdapterType::WiFi, none, lan, "WiFi-" + lan},
      {ResolvedAdapterType::WiFi, none, none, "WiFi-Unknown"},
      {ResolvedAdapterType::EthernetAndWiFi, "Office 5G", lan, "EthernetAndWifi-" + lan},
      {ResolvedAdapterType::EthernetAndWiFi, "Office 5G", none, "EthernetAndWifi"},
      {ResolvedAdapterType::Ethernet, none, lan, "Ethernet-" + lan},
      {ResolvedAdapterType::Ethernet, none, none, none},
      {ResolvedAdapterType::Thunderbolt, none, lan, "Thunderbolt-" + lan},
      {ResolvedAdapterType::P2PWiFi, "Office 5G", lan, none},
      {ResolvedAdapterType::P2PUSB, none, lan, none},
      {ResolvedAdapterType::USB, none, lan, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sorvik_net::connectivity::adapter_type_name(c.type)) + " " + c.ssid.value_or("(none)") + " " +
                 c.network.value_or("(none)"));
    // A new tree for each case lets the read before the save expect nothing, whatever the earlier
    // cases stored.
    const StateTree tree = temporary_tree();
    tree->connectivity.set_current_wifi_ssid(c.ssid);
    const NetworkIdentity network = [&] { return c.network; };
    EXPECT_EQ(saved_meter_name(*tree, c.type, network), c.name);
    EXPECT_EQ(saved_meter(*tree, c.type, network), std::nullopt);
    save_meter(*tree, c.type, 2'500'000, network);
    // Where there is no name, saving must do nothing and reading must still find nothing, rather
    // than share a record between unrelated links.
    EXPECT_EQ(saved_meter(*tree, c.type, network), c.name ? std::optional<std::uint32_t>(2'500'000) : std::nullopt);
    if (c.name) {
      EXPECT_EQ(stored_rate(*tree, *c.name), std::optional<std::uint32_t>(2'500'000));
    }
  }
}

// One network's rate is not restored on another one reached over the same kind of link.
TEST(MeterSavedRates, AnotherNetworkStartsFromTheDefault) {
  MeterRun run;
  run.quality = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::Ethernet);
  ASSERT_TRUE(run.tree->video.rate_control_storage.set_rate_for_name("Ethernet-eth0-02:fc:00:00:00:05", 7'000'000));
  // The identity differs from the saved one only in its last digit, and the kind of link is the
  // same, so only the network part of the name can keep the two apart.
  run.network = [] { return std::optional<std::string>("eth0-02:fc:00:00:00:06"); };
  EXPECT_EQ(run.run(tiles(3, 1000)), MeterExit::EncoderQueueClosed);
  ASSERT_EQ(run.rates.made.size(), 1u);
  EXPECT_EQ(run.rates.made[0].second, std::nullopt);
  EXPECT_EQ(stored_rate(*run.tree, "Ethernet-eth0-02:fc:00:00:00:05"), std::optional<std::uint32_t>(7'000'000));
}

TEST(MeterSavedRates, RestoredAtStartAndSavedAtIntervalEnds) {
  MeterRun run;
  run.tree->connectivity.set_current_wifi_ssid("Home");
  ASSERT_TRUE(run.tree->video.rate_control_storage.set_rate_for_name("WiFi-Home", 2'000'000));
  // Each answer differs by one, so the stored value tells which interval end wrote it. Thirty
  // tiles split as 11 + 11 + 8 give two ends, and the last rate is 1,500,001.
  run.rates.answer = [](std::size_t n) { return std::uint64_t{1'500'000 + n}; };
  EXPECT_EQ(run.run(tiles(30, 1000)), MeterExit::EncoderQueueClosed);
  ASSERT_EQ(run.rates.made.size(), 1u);
  EXPECT_EQ(run.rates.made[0], (std::pair<ResolvedAdapterType, std::optional<double>>{ResolvedAdapterType::WiFi, 2'000'000}));
  EXPECT_EQ(stored_rate(*run.tree, "WiFi-Home"),
            std::optional<std::uint32_t>(1'500'000 + run.rates.calls - 1))
      << "the last interval end's rate";
}

// Losses reported while the meter sends reach the rate control as a share of what it sent, once
// a window of intervals is complete; without a tally the rate control hears nothing.
TEST(MeterLosses, ReportedLossesReachTheRateControlAsAShareOfTheSends) {
  MeterRun run;
  run.losses = std::make_shared<LossTally>();
  run.rates.answer = [](std::size_t) { return std::uint64_t{600'000}; };  // 10,000 bytes an interval
  // Ten tiles of 1,000 bytes each interval; one in five reported lost as it is sent.
  run.sender->on_attempt = [&](std::size_t attempt) {
    // One message is reported at each fifth attempt, so the tally should settle near 1 / 5 = 0.2.
    if (attempt % 5 == 0) run.losses->add_lost(1);
  };
  // Two whole windows take ten tiles an interval, plus one more in each of the first two, which
  // still run on the initial budget of 11,946 bytes. The 20 spare tiles cover those and let the
  // last interval of the second window end.
  ASSERT_EQ(run.run(tiles(10 * 2 * LossTally::kWindowIntervals + 20, 1000)), MeterExit::EncoderQueueClosed);
  ASSERT_GE(run.rates.loss_shares.size(), 2 * LossTally::kWindowIntervals);
  // Until the first window is complete the share stays 0. Its result first appears at index
  // kWindowIntervals - 1 and is held up to 2 * kWindowIntervals - 2, the last index before the
  // second window's result.
  for (std::size_t i = 0; i + 1 < LossTally::kWindowIntervals; ++i) EXPECT_EQ(run.rates.loss_shares[i], 0.0) << i;
  EXPECT_NEAR(run.rates.loss_shares[LossTally::kWindowIntervals - 1], 0.2, 0.03);
  EXPECT_NEAR(run.rates.loss_shares[2 * LossTally::kWindowIntervals - 2], 0.2, 0.03);  // held to the next window

  MeterRun silent;
  ASSERT_EQ(silent.run(tiles(30, 1000)), MeterExit::EncoderQueueClosed);
  EXPECT_TRUE(silent.rates.loss_shares.empty());
}

// Each interval end tells the rate control how much of the budget the interval used: all of it
// when the encoder keeps up, less when the interval waited for items.
TEST(MeterFill, EachIntervalEndReportsTheShareOfTheBudgetItUsed) {
  struct Case {
    const char* name;
    Duration per_send;  // the encoder's wait before each item
    double expected;
  };
  // Ten waits of 3,333,333 ns take about 33.3 ms. At 600,000 bytes a second that time allows
  // 20,000 bytes, but only 10,000 go out, hence 0.5.
  const Case cases[] = {
      {"items as fast as they go: all of it", Duration{0}, 1.0},
      {"an interval twice as long as its share: half", Duration{3'333'333}, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeterRun run;
    run.rates.answer = [](std::size_t) { return std::uint64_t{600'000}; };  // 10,000 bytes an interval
    // Without this the first two intervals would work from the initial 716,800 instead of the rate
    // that the expected shares are based on.
    run.budget->store(600'000);
    // Moves the simulated clock forward within each attempt, which to the loop looks like time
    // spent waiting for the encoder.
    run.sender->on_attempt = [&](std::size_t) { run.clock->advance(c.per_send); };
    ASSERT_EQ(run.run(tiles(10 * 6, 1000)), MeterExit::EncoderQueueClosed);
    ASSERT_GE(run.rates.send_fills.size(), 4u);
    // The first and last reports are left out, so only intervals in the middle of the run are
    // compared. The four reports required above leave at least two to check.
    for (std::size_t i = 1; i + 1 < run.rates.send_fills.size(); ++i) {
      EXPECT_NEAR(run.rates.send_fills[i], c.expected, 0.01) << i;
    }
  }
}

}  // namespace
}  // namespace sorvik_services_server::video::integrated_meter
