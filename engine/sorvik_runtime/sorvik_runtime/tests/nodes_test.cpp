// Node behaviour: the frame (keypaths, tables, accessors, the undecodable-value mend), the pairing
// secret, the signal level, the repositories, the display-product limits, keyboard defaults from
// the resource file, the application-info operations and the screen counter.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <regex>

#include "node_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/app_info.h"
#include "sorvik_runtime/sorvik_runtime/store/connectivity.h"
#include "sorvik_runtime/sorvik_runtime/store/debug.h"
#include "sorvik_runtime/sorvik_runtime/store/keyboard.h"
#include "sorvik_runtime/sorvik_runtime/store/orivane.h"
#include "sorvik_runtime/sorvik_runtime/store/screen.h"
#include "sorvik_runtime/sorvik_runtime/store/vexa.h"
#include "sorvik_runtime/sorvik_runtime/store/video.h"
#include "sorvik_utils/log.h"
#include "tessa_identity/global_identity.h"

namespace sorvik_runtime::store {
namespace {

using node::Origin;
using node::StorageKind;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;

// Adds the result of each comparison as 0 or 1, so the sum is the number of captured lines at
// exactly this level; lines of a more severe level don't count.
std::size_t count_level(const ScopedCapture& capture, Level level) {
  std::size_t n = 0;
  for (const auto& r : capture.records()) n += r.level == level;
  return n;
}

// Two nodes of one type share a store here. Their keys stay apart because a prefix is joined to
// the key with a dot, while a node made with nullopt uses the bare key.
TEST(NodeFrame, KeypathsWithAndWithoutPrefix) {
  auto store = testing::memory_store();
  auto rooted = debug::Debug::with_prefix(store.share(), std::nullopt);  // runs its own reset
  EXPECT_EQ(testing::raw(store, "cursor_rendering", StorageKind::Temporary), "0");
  // Beside the value, the reset keeps a record of the default under the same keypath with
  // "__def__" put in front of it. The setter below is then checked on the key without that mark.
  EXPECT_EQ(testing::raw(store, "__def__dump_vexa_edid", StorageKind::Persistent), "false");
  rooted.set_dump_vexa_edid(true);
  EXPECT_EQ(testing::raw(store, "dump_vexa_edid", StorageKind::Persistent), "true");

  auto prefixed = debug::Debug::with_prefix(store.share(), "debug");  // writes nothing
  // The bare "cursor_rendering" already exists in this same store, so an absent result proves that
  // the prefixed node neither reset itself nor falls back to the other node's key.
  EXPECT_EQ(testing::raw(store, "debug.cursor_rendering", StorageKind::Temporary), "<absent>");
  prefixed.reset(0);
  prefixed.set_cursor_rendering(debug::CursorRendering::Mode1);
  EXPECT_EQ(testing::raw(store, "debug.cursor_rendering", StorageKind::Temporary), "1");
  EXPECT_EQ(prefixed.cursor_rendering(), debug::CursorRendering::Mode1);
  // A plain reset(0) takes this value from Mode1 back to Mode0 because it lives in the Temporary
  // database. Persistent values that were set survive the same call, as SecretIsMadeOnceAndKept
  // shows.
  prefixed.reset(0);
  EXPECT_EQ(prefixed.cursor_rendering(), debug::CursorRendering::Mode0);
}

// The tables are asked about a node that was never reset, so the answers come from the node's
// declared keys and not from stored values.
TEST(NodeFrame, TablesAnswerOnlyTheirKeys) {
  auto c = connectivity::Connectivity::new_uninit(testing::memory_store(), "connectivity");
  // The version key is a special case: it has a type and a storage kind, but asking for its
  // default is an invalid keypath.
  EXPECT_TRUE(c.get_raw_default("__version__").error().is_invalid_keypath());
  EXPECT_EQ(c.get_type("__version__")->to_string(), "u32");
  EXPECT_EQ(*c.get_storage("__version__"), StorageKind::Persistent);
  // Keys are relative to the node and matched exactly. A path below a plain value, another letter
  // case and a keypath that already carries the node's prefix are refused like an unknown name.
  for (std::string_view unknown : {"", "tcp_port.x", "TCP_PORT", "connectivity.tcp_port", "nope"}) {
    EXPECT_TRUE(c.get_raw_default(unknown).error().is_invalid_keypath()) << unknown;
    EXPECT_TRUE(c.get_storage(unknown).error().is_invalid_keypath()) << unknown;
    EXPECT_FALSE(c.get_type(unknown).has_value()) << unknown;
    EXPECT_TRUE(c.check_value(unknown, "1").error().is_invalid_keypath()) << unknown;
  }
  EXPECT_TRUE(c.check_value("tcp_port", "44555").has_value());
  // The two failures are told apart: a known key with a value that doesn't fit gives a
  // deserialization error, and an unknown key gives an invalid keypath. Here -1 doesn't fit an
  // unsigned port.
  EXPECT_TRUE(c.check_value("tcp_port", "-1").error().is_deserialization());
  EXPECT_TRUE(c.check_value("allowed_data_link_type", "5").error().is_deserialization());

  auto v = vexa::Vexa::new_uninit(testing::memory_store(), "vexa");
  // A repository's bare name is not a key of its own; a dot and an entry name must follow. The X
  // before the dot shows that a longer name with the same beginning doesn't match either.
  for (std::string_view unknown : {"per_display_retina_repo", "test_mode.x", "per_display_retina_repoX.1x1"}) {
    EXPECT_TRUE(v.get_raw_default(unknown).error().is_invalid_keypath()) << unknown;
    EXPECT_FALSE(v.get_type(unknown).has_value()) << unknown;
  }
  // The keypath is accepted here and the value refused: entries of this repository are JSON
  // booleans, and the number 1 is not taken for true.
  EXPECT_TRUE(v.check_value("per_display_retina_repo.1x1", "1").error().is_deserialization());
  auto video = video::Video::new_uninit(testing::memory_store(), "video");
  EXPECT_TRUE(video.get_raw_default("rate_control_storage").error().is_invalid_keypath());
  EXPECT_FALSE(video.get_type("rate_control_storage").has_value());
  // An entry below the rate repository may be null, since a rate is optional.
  EXPECT_TRUE(video.check_value("rate_control_storage.x", "null").has_value());
}

// Mended: an undecodable stored value (a damaged or hand-edited store file) reads as the code
// default with one Error line naming the keypath, instead of ending the reading thread.
TEST(NodeFrame, UndecodableStoredValueReadsAsDefaultWithOneErrorLine) {
  // Fixes the resource folder before the keyboard node is used, because its keymap default is read
  // from there. The environment variable stays set for the rest of the process, so a later test
  // that depends on resources has to choose its own folder.
  testing::use_resources("resources_empty");
  auto store = testing::memory_store();
  auto c = connectivity::Connectivity::new_uninit(store.share(), "connectivity");
  auto v = vexa::Vexa::new_uninit(store.share(), "vexa");
  auto k = keyboard::Keyboard::new_uninit(store.share(), "keyboard");
  auto a = app_info::AppInfo::new_uninit(store.share(), "app_info");
  auto o = orivane::Orivane::new_uninit(store.share(), "orivane");
  // Raw writes get past the typed setters, which could not produce these values. The port has the
  // right digits but is a JSON string, the enum numbers match no enumerator, and the rectangle has
  // no fields.
  testing::set_raw(store, "connectivity.tcp_port", "\"44555\"", StorageKind::Persistent);
  testing::set_raw(store, "connectivity.allowed_data_link_type", "9", StorageKind::Persistent);
  testing::set_raw(store, "vexa.device_type", "5", StorageKind::Temporary);
  testing::set_raw(store, "keyboard.layout", "0", StorageKind::Temporary);
  testing::set_raw(store, "app_info.role", "2", StorageKind::Temporary);
  testing::set_raw(store, "orivane.selected_frame", "{}", StorageKind::Persistent);

  // Each read is wrapped in a function so that it runs inside the loop, under a capture of its
  // own, and not while the table is being built.
  struct Check {
    std::string keypath;
    std::function<bool()> reads_default;
  };
  const Check checks[] = {
      {"connectivity.tcp_port", [&] { return c.tcp_port() == 44555u; }},
      {"connectivity.allowed_data_link_type", [&] { return c.allowed_data_link_type() == connectivity::AllowedDataLinkType::Any; }},
      {"vexa.device_type", [&] { return v.device_type() == vexa::UnitType::Unit4; }},
      {"keyboard.layout", [&] { return k.layout() == keyboard::KeyboardLayout::Ansi; }},
      {"app_info.role", [&] { return a.role() == app_info::Role::Server; }},
      {"orivane.selected_frame", [&] { return o.selected_frame() == types::Rect{}; }},
  };
  for (const auto& check : checks) {
    // A fresh capture per round keeps the error count at one per read; a shared one would add up
    // the lines of earlier checks.
    ScopedCapture capture;
    EXPECT_TRUE(check.reads_default()) << check.keypath;
    // Must be an ASSERT: the next line looks at the first record, which doesn't exist when nothing
    // was logged.
    ASSERT_EQ(count_level(capture, Level::Error), 1u) << check.keypath;
    EXPECT_NE(capture.records()[0].message.find(check.keypath), std::string::npos) << capture.records()[0].message;
  }
  // The stored bytes are left as they were; the next good write replaces them without a fault.
  EXPECT_EQ(testing::raw(store, "connectivity.tcp_port", StorageKind::Persistent), "\"44555\"");
  // This capture spans both the write and the read after it. Together they give one Warn line, so
  // replacing a damaged value is reported but doesn't throw.
  ScopedCapture capture;
  EXPECT_NO_THROW(c.set_tcp_port(1));
  EXPECT_EQ(c.tcp_port(), 1u);
  EXPECT_EQ(count_level(capture, Level::Warn), 1u);
}

// The counterpart of the undecodable case above: a key that was never stored has no silent default
// and makes the accessor throw.
TEST(NodeFrame, AbsentKeyAndRefusedValueRaiseAStoreFault) {
  auto v = vexa::Vexa::new_uninit(testing::memory_store(), "vexa");
  try {
    (void)v.test_mode();
    // Without this line the test would pass when the read returns normally, since the checks sit
    // in the catch block.
    ADD_FAILURE() << "no fault";
  } catch (const node::StoreFault& fault) {
    // The fault names the full keypath with the node's prefix, not the relative key that the
    // tables use.
    EXPECT_EQ(fault.keypath(), "vexa.test_mode");
    EXPECT_EQ(fault.debug(), "InvalidKeypath");
  }
  // Stores the defaults first, so that the last check can read the value back and show that the
  // refused write left 0 in place. NaN has no form in JSON.
  v.reset(0);
  EXPECT_THROW(v.set_setup_progress(std::numeric_limits<float>::quiet_NaN()), node::StoreFault);
  EXPECT_EQ(v.setup_progress(), 0.0f);
}

TEST(NodeFrame, EveryWriteNotifiesEvenWhenUnchanged) {
  auto store = testing::memory_store();
  auto s = screen::Screen::new_uninit(store.share(), "screen");
  // Both observers must exist before the first write, because the counts below take in all three
  // writes.
  auto key = s.observe_key("selected_screen_index");
  auto all = s.observe();
  s.set_selected_screen_index(3);
  // Writes the value that is already stored. It still has to reach both observers, so a setter
  // that skips equal values would bring the counts down to 1 and 2.
  s.set_selected_screen_index(3);
  // A write to another key: the node's observer sees it and the key's observer doesn't, which is
  // why they end at 3 and 2.
  s.set_current_rotation(90);
  int key_events = 0, node_events = 0;
  while (key.try_next()) ++key_events;
  while (all.try_next()) ++node_events;
  EXPECT_EQ(key_events, 2);
  EXPECT_EQ(node_events, 3);
}

TEST(Connectivity, SignalLevelFromRoundTripTime) {
  using connectivity::SignalStrength;
  // Each limit belongs to the better level: 20.0 is still Strong and 50.0 still Medium, while 20.5
  // and 50.1 fall to the next one. NaN compares false with any limit and has to end up as Weak,
  // not Strong.
  const std::pair<double, SignalStrength> cases[] = {
      {0.0, SignalStrength::Strong},   {20.0, SignalStrength::Strong}, {20.5, SignalStrength::Medium},
      {50.0, SignalStrength::Medium},  {50.1, SignalStrength::Weak},   {1e9, SignalStrength::Weak},
      {std::nan(""), SignalStrength::Weak},
  };
  auto store = testing::memory_store();
  auto c = connectivity::Connectivity::new_uninit(store.share(), "connectivity");
  c.reset(0);
  // NotMeasured is the state after a reset; the samples in the loop replace it with one of the
  // three measured levels.
  EXPECT_EQ(c.signal_strength(), SignalStrength::NotMeasured);
  for (auto [rtt, level] : cases) {
    c.update_signal_rtt(rtt);
    EXPECT_EQ(c.signal_strength(), level) << rtt;
  }
  EXPECT_EQ(c.signal_rtt(), 0.0f);  // the level only
  // 12.25 has an exact binary form, so the stored text can be compared digit for digit without
  // rounding.
  c.update_rtt(12.25);
  EXPECT_EQ(testing::raw(store, "connectivity.rtt", StorageKind::Temporary), "12.25");
}

TEST(Connectivity, PairingSecretDraws) {
  // Builds a source that hands out the listed numbers in order. Each source owns a copy of the
  // list and is mutable because it removes what it returns. The list must be long enough for
  // redraws too, since front() on an empty deque is undefined.
  auto scripted = [](std::deque<std::uint32_t> draws) {
    return [draws]() mutable {
      const auto v = draws.front();
      draws.pop_front();
      return v;
    };
  };
  // 0xFFFFFFFF gives a low half above the zone and is drawn again.
  EXPECT_EQ(connectivity::draw_below_1000(scripted({0xFFFFFFFFu, 0x80000000u})), 500u);
  // A draw is multiplied by 1000; the high 32 bits of the product are the number and the low 32
  // bits decide on a redraw. 0x80000000 above gives 500 with a low half of 0, and 0 gives 0.
  EXPECT_EQ(connectivity::draw_below_1000(scripted({0})), 0u);
  // The product is 998 * 2^32 + 4194303592. That low half is large but still accepted, so the draw
  // counts as 998.
  EXPECT_EQ(connectivity::draw_below_1000(scripted({0xFFBCED91u})), 998u);
  // The first product is 998 * 2^32 + 4294966592, whose low half is too high. The next draw,
  // larger by one, gives 999 * 2^32 + 296 and is taken.
  EXPECT_EQ(connectivity::draw_below_1000(scripted({0xFFBE76C8u, 0xFFBE76C9u})), 999u);  // 998 in the zone: redrawn
  // Five draws make four numbers. 0x19999999 gives 99 with a low half of 4294966696 and is
  // dropped; 0x1999999A gives 100 with a low half of 400. The numbers are joined without zero
  // padding, so the first is "0" and not "000".
  EXPECT_EQ(connectivity::make_pairing_secret(scripted({0, 0x80000000u, 0x19999999u, 0x1999999Au, 0xFFBE76C9u})),
            "0-500-100-999");

  // Sampling the 32-bit draws evenly, each number 0..999 is accepted at the first draw equally
  // often: the rejection zone removes the bias of the plain multiply.
  std::array<std::uint64_t, 1000> accepted{};
  // The counter is 64 bits wide because the bound 2^32 doesn't fit in 32; a narrower one would
  // wrap and loop forever. The step of 4099 gives about a million samples, roughly a thousand for
  // each number.
  for (std::uint64_t x = 0; x < (1ull << 32); x += 4099) {
    bool first = true, redrawn = false;
    const auto n = connectivity::draw_below_1000([&]() -> std::uint32_t {
      // A second call means that x was rejected. Returning 0 ends the drawing, as 0 is accepted,
      // and the flag keeps that substitute result out of the counts.
      if (!first) {
        redrawn = true;
        return 0;
      }
      first = false;
      return static_cast<std::uint32_t>(x);
    });
    if (!redrawn) accepted[n]++;
  }
  const auto [lo, hi] = std::minmax_element(accepted.begin(), accepted.end());
  // The samples lie on an even grid, so a range of equal size can hold slightly more or fewer of
  // them; a spread of 2 allows for that.
  EXPECT_LE(*hi - *lo, 2u);
  // A table of zeros would pass the spread check, so at least one accepted draw is required for
  // each number.
  EXPECT_GT(*lo, 0u);
}

TEST(Connectivity, SecretIsMadeOnceAndKept) {
  auto store = testing::memory_store();
  auto c = connectivity::Connectivity::new_uninit(store.share(), "connectivity");
  c.reset(0);
  ScopedCapture capture;
  const std::string made = c.secret_or_generate();
  // Four groups from 0 to 999 joined by hyphens, without leading zeros: "0-500-100-999" matches
  // and "007-1-2-3" doesn't.
  EXPECT_TRUE(std::regex_match(made, std::regex("(0|[1-9][0-9]{0,2})(-(0|[1-9][0-9]{0,2})){3}"))) << made;
  EXPECT_EQ(c.secret_or_generate(), made);
  EXPECT_EQ(testing::raw(store, "connectivity.secret", StorageKind::Persistent), "\"" + made + "\"");
  // The secret must not show up in a log line while it is made or read again.
  for (const auto& r : capture.records()) EXPECT_EQ(r.message.find(made), std::string::npos) << r.message;

  c.set_secret(std::string());
  EXPECT_EQ(c.secret_or_generate(), "");
  c.reset(0);  // a stored secret survives a non-forced reset
  EXPECT_EQ(c.secret(), std::optional<std::string>(""));
  // The forced reset is what removes a stored secret and brings back the default of no value.
  c.reset(1);
  EXPECT_EQ(c.secret(), std::nullopt);
}

TEST(RateControlStorage, PerNetworkName) {
  auto store = testing::memory_store();
  auto video = video::Video::new_uninit(store.share(), "video");
  // A reference to the member, so the resets of the video node below act on the same repository
  // that the test reads.
  auto& rates = video.rate_control_storage;
  EXPECT_EQ(rates.prefix(), "video.rate_control_storage");
  // Two layers: the outer result tells whether the read worked, the inner optional whether a rate
  // is known. A name without an entry is a successful read of nothing.
  EXPECT_EQ(*rates.rate_for_name("never"), std::nullopt);
  // A stored 0 is a real rate and must stay distinct from the missing one above.
  ASSERT_TRUE(rates.set_rate_for_name("zero", 0));
  EXPECT_EQ(*rates.rate_for_name("zero"), std::optional<std::uint32_t>(0));
  ASSERT_TRUE(rates.set_rate_for_name("EthernetAndWifi", 2500000));
  EXPECT_EQ(testing::raw(store, "video.rate_control_storage.EthernetAndWifi", StorageKind::Persistent), "2500000");
  EXPECT_EQ(*rates.rate_for_name("EthernetAndWifi"), std::optional<std::uint32_t>(2500000));
  // The name is appended as it stands, so a dot inside it doesn't open another level.
  ASSERT_TRUE(rates.set_rate_for_name("WiFi-home.net", 7));
  EXPECT_EQ(testing::raw(store, "video.rate_control_storage.WiFi-home.net", StorageKind::Persistent), "7");
  ASSERT_TRUE(rates.set_rate_for_name("", 8));
  EXPECT_EQ(testing::raw(store, "video.rate_control_storage.", StorageKind::Persistent), "8");

  // A stored null reads like an absent entry and not as an error.
  testing::set_raw(store, "video.rate_control_storage.null", "null", StorageKind::Persistent);
  EXPECT_EQ(*rates.rate_for_name("null"), std::nullopt);
  // A string, a negative number and 2^32, which is one more than 32 bits can hold. The repository
  // returns the error to its caller, whereas the node accessors log it and fall back to the
  // default.
  for (std::string bad : {"\"x\"", "-1", "4294967296"}) {
    testing::set_raw(store, "video.rate_control_storage.bad", bad, StorageKind::Persistent);
    EXPECT_TRUE(rates.rate_for_name("bad").error().is_deserialization()) << bad;
  }
  EXPECT_EQ(*rates.get_raw_default("anything"), "0");

  video.reset(0);
  EXPECT_EQ(*rates.rate_for_name("EthernetAndWifi"), std::optional<std::uint32_t>(2500000));
  // This key shares the repository's leading text but has no dot after it, so it is no entry. The
  // forced reset removes it as well, while a declared key such as rate_control_mode is back with
  // its default afterwards.
  testing::set_raw(store, "video.rate_control_storageOther", "1", StorageKind::Persistent);
  video.reset(1);
  EXPECT_EQ(*rates.rate_for_name("EthernetAndWifi"), std::nullopt);
  EXPECT_EQ(testing::raw(store, "video.rate_control_storageOther", StorageKind::Persistent), "<absent>");
  EXPECT_EQ(testing::raw(store, "video.rate_control_mode", StorageKind::Persistent), "0");
}

// Mended: a size never stored reads true, and the default the tables report is true as well.
TEST(RetinaRepository, PerDisplaySize) {
  auto store = testing::memory_store();
  auto v = vexa::Vexa::new_uninit(store.share(), "vexa");
  auto& repo = v.per_display_retina_repo;
  EXPECT_EQ(*repo.retina_enabled_for_size(2732, 2048), true);
  // The node's table takes the key without the node's prefix. Comparing its default with the
  // actual read keeps the two from drifting apart.
  auto reported = kv_db::KvDb::decode<bool>(*v.get_raw_default("per_display_retina_repo.2732x2048"));
  EXPECT_EQ(*reported, *repo.retina_enabled_for_size(2732, 2048));
  EXPECT_EQ(*repo.get_raw_default("vexa.per_display_retina_repo.1x1"), "true");

  ASSERT_TRUE(repo.set_retina_enabled_for_size(false, 2732, 2048));
  EXPECT_EQ(testing::raw(store, "vexa.per_display_retina_repo.2732x2048", StorageKind::Persistent), "false");
  // Sizes are cut to whole numbers, not rounded: 2732.9 still finds the entry 2732x2048.
  EXPECT_EQ(*repo.retina_enabled_for_size(2732.9f, 2048.0f), false);
  // Width and height are not interchangeable; the turned size has an entry of its own and still
  // reads the default.
  EXPECT_EQ(*repo.retina_enabled_for_size(2048, 2732), true);

  // Converting an out-of-range float to an unsigned integer is undefined in C++, so sizes are
  // clamped first: negative numbers and NaN become 0, and 5e9 and infinity become 4294967295.
  // 4294967040 is the largest float below 2^32 and passes unchanged.
  const std::tuple<float, float, std::string> keys[] = {
      {-5.0f, 100.0f, "vexa.per_display_retina_repo.0x100"},
      {std::nanf(""), 100.0f, "vexa.per_display_retina_repo.0x100"},
      {5e9f, 1.0f, "vexa.per_display_retina_repo.4294967295x1"},
      {4294967040.0f, 1.0f, "vexa.per_display_retina_repo.4294967040x1"},
      {std::numeric_limits<float>::infinity(), 0.5f, "vexa.per_display_retina_repo.4294967295x0"},
  };
  for (const auto& [w, h, key] : keys) EXPECT_EQ(repo.key_for_size(w, h), key);

  testing::set_raw(store, "vexa.per_display_retina_repo.1x1", "1", StorageKind::Persistent);
  EXPECT_TRUE(repo.retina_enabled_for_size(1, 1).error().is_deserialization());

  v.reset(0);
  EXPECT_EQ(*repo.retina_enabled_for_size(2732, 2048), false);
  // Not an entry, as no dot follows the repository's name, yet the forced reset clears it along
  // with the real ones.
  testing::set_raw(store, "vexa.per_display_retina_repo_stray", "1", StorageKind::Persistent);
  v.reset(1);
  EXPECT_EQ(*repo.retina_enabled_for_size(2732, 2048), true);
  EXPECT_EQ(testing::raw(store, "vexa.per_display_retina_repo_stray", StorageKind::Persistent), "<absent>");
}

// Each death check runs its statement in a child process and matches the text against what that
// child writes to stderr, so the test itself carries on after the abort.
TEST(RepositoryDeathTest, NeedsAPrefixAndCannotBeObserved) {
  EXPECT_DEATH(vexa::PerDisplayRetinaRepo::with_prefix(testing::memory_store(), std::nullopt),
               "StateSync repos require a prefix");
  EXPECT_DEATH(video::RateControlStorageSystem::with_prefix(testing::memory_store(), std::nullopt),
               "StateSync repos require a prefix");
  // The video node can be built and used as usual; it is the repository inside it that refuses
  // observers.
  auto v = video::Video::new_uninit(testing::memory_store(), "video");
  EXPECT_DEATH((void)v.rate_control_storage.observe(), "StateSync repos can't be observed");
  EXPECT_DEATH((void)v.rate_control_storage.observe_key("x"), "StateSync repos can't be observed");
}

TEST(Vexa, DisplayProductLimits) {
  auto v = vexa::Vexa::new_uninit(testing::memory_store(), "vexa");
  v.reset(0);
  EXPECT_EQ(v.device_type(), vexa::UnitType::Unit4);
  EXPECT_EQ(v.last_vexa_frame(), std::nullopt);
  EXPECT_EQ(v.valid_max_resolution(false), std::nullopt);
  struct Case {
    types::Size stored;
    std::optional<types::Size> plain, retina;
  };
  // Both sides must be above zero, or there is no valid limit. Retina halves each side without
  // rounding: 1920x1080 becomes 960x540, and 2733x1 becomes 1366.5x0.5.
  const Case cases[] = {
      {{1920, 1080}, types::Size{1920, 1080}, types::Size{960, 540}},
      {{0, 1080}, std::nullopt, std::nullopt},
      {{-1, 1080}, std::nullopt, std::nullopt},
      {{1920, 0}, std::nullopt, std::nullopt},
      {{2733, 1}, types::Size{2733, 1}, types::Size{1366.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    v.set_max_resolution(c.stored);
    EXPECT_EQ(v.valid_max_resolution(false), c.plain) << c.stored.width;
    EXPECT_EQ(v.valid_max_resolution(true), c.retina) << c.stored.width;
  }
  // Zero and negative rates mean no limit; a positive rate comes back unchanged.
  const std::pair<float, std::optional<float>> rates[] = {{0.0f, std::nullopt}, {-60.0f, std::nullopt}, {59.94f, 59.94f}};
  for (auto [stored, valid] : rates) {
    v.set_max_refresh_rate(stored);
    EXPECT_EQ(v.valid_max_refresh_rate(), valid) << stored;
  }
}

TEST(Video, ColorSyncDefaultFollowsTheIdentity) {
  auto v = video::Video::new_uninit(testing::memory_store(), "video");
  EXPECT_EQ(*v.get_raw_default("use_color_sync"), "true");  // no identity set
  // The identity is global to the process. Setting it in a child that exits keeps it out of the
  // other tests; the exit code carries the answer back, 0 when the default has become "false".
  EXPECT_EXIT(
      {
        (void)tessa_identity::set_global_identity(tessa_identity::AppIdentity::VexaDisplay,
                                                  tessa_identity::BuildVariant::Release);
        std::exit(*v.get_raw_default("use_color_sync") == "false" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Keyboard, KeymapDefaultFromTheResourceFile) {
  auto k = keyboard::Keyboard::new_uninit(testing::memory_store(), "keyboard");
  // Set after the node was built, yet it takes effect: the default is read from the folder when it
  // is asked for.
  testing::use_resources("resources_keymap");
  // The key codes are ordered as text, which puts "30" before "4".
  EXPECT_EQ(*k.get_raw_default("keymap"), R"({"normalMapping":{"30":"1","4":"a","89":"1"},"shiftMapping":{"30":"!","4":"A"}})");
  testing::use_resources("resources_empty");
  ScopedCapture capture;
  EXPECT_EQ(*k.get_raw_default("keymap"), R"({"normalMapping":{},"shiftMapping":{}})");
  // Asked twice on purpose: the counts of 2 below show that a failed load is neither remembered
  // nor logged just once.
  EXPECT_EQ(*k.get_raw_default("keymap"), R"({"normalMapping":{},"shiftMapping":{}})");
  EXPECT_EQ(capture.count("kb: loading filename: `keymap.hid.mac.json`"), 2u);
  EXPECT_EQ(capture.count("Error loading default keymap with filename `keymap.hid.mac.json` \u2013 Error reading default file"), 2u);
  EXPECT_EQ(*k.get_raw_default("key_repeat_delay"), "1.133");
}

TEST(AppInfo, SetupAndDerivedReads) {
  auto store = testing::memory_store();
  auto a = app_info::AppInfo::new_uninit(store.share(), "app_info");
  a.reset(0);
  EXPECT_EQ(a.our_identity(), std::nullopt);
  EXPECT_EQ(a.peer_identity(), std::nullopt);

  auto info = tessa_identity::AppInfo::from_bundle_id_str("com.tessaron.drennor", "4.2", "1234");
  ASSERT_TRUE(info.has_value());
  // Sets the identity explicitly, so that the expected JSON doesn't depend on what the bundle id
  // maps to.
  info->identity.app_identity = tessa_identity::AppIdentity::TessaronDrennor;
  a.setup(Origin::Server, *info);
  EXPECT_EQ(testing::raw(store, "app_info.server_identity", StorageKind::Temporary),
            R"({"app_identity":"TessaronDrennor","version":"4.2","build":"1234","platform":"MacOS","network_protocol_version":1021})");
  EXPECT_EQ(testing::raw(store, "app_info.role", StorageKind::Temporary), "0");
  EXPECT_EQ(a.our_identity()->app_identity, "TessaronDrennor");

  // The identities and the role are Temporary, so a plain reset clears the server setup before the
  // client one; the "null" checked below depends on it.
  a.reset(0);
  info->identity.app_identity = tessa_identity::AppIdentity::VexaSecondary;
  a.setup(Origin::Client, *info);
  EXPECT_EQ(testing::raw(store, "app_info.role", StorageKind::Temporary), "1");
  EXPECT_EQ(testing::raw(store, "app_info.server_identity", StorageKind::Temporary), "null");
  EXPECT_TRUE(a.is_vexa_secondary());
  {
    ScopedCapture capture;
    // Without a peer identity the answer is false plus one log line, not a fault.
    EXPECT_FALSE(a.peer_is_vexa_secondary());
    EXPECT_EQ(capture.count("Peer identity requested but none found"), 1u);
  }
  // Stands in for the other side filling in its identity. With the role at client, the server's
  // identity is the peer's.
  testing::set_raw(store, "app_info.server_identity",
                   R"({"app_identity":"VexaSecondary","version":"1","build":"2","platform":"MacOS","network_protocol_version":1021})",
                   StorageKind::Temporary);
  EXPECT_TRUE(a.peer_is_vexa_secondary());
  // The names are compared with regard to letter case.
  EXPECT_FALSE(a.peer_identity_matches("vexasecondary"));

  try {
    a.setup(Origin::Either, *info);
    ADD_FAILURE() << "Either accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "not implemented: Unexpected origin while deriving app info role: Either");
  }
  // The role is still that of the client, so the refused origin threw before anything was written
  // to it.
  EXPECT_EQ(testing::raw(store, "app_info.role", StorageKind::Temporary), "1");
  a.reset(1);
  EXPECT_EQ(a.role(), app_info::Role::Server);
  EXPECT_EQ(a.client_identity(), std::nullopt);
}

TEST(Screen, CounterAndSelectedIndex) {
  auto s = screen::Screen::new_uninit(testing::memory_store(), "screen");
  s.reset(0);
  EXPECT_EQ(s.selected_screen_index(), -1);
  EXPECT_TRUE(s.all_screens().screens.empty());
  s.signal_needs_refresh();
  EXPECT_EQ(s.needs_refresh_id(), 1);
  // The refresh counter wraps around: one step after 255 is 0. A reader can therefore look for a
  // change, but not for a larger number.
  s.set_needs_refresh_id(255);
  s.signal_needs_refresh();
  EXPECT_EQ(s.needs_refresh_id(), 0);
  // Stored and returned unchanged, whatever number a writer puts there.
  for (std::int32_t value : {0, 2, -1, 69733248, std::numeric_limits<std::int32_t>::min()}) {
    s.set_selected_screen_index(value);
    EXPECT_EQ(s.selected_screen_index(), value);
  }
}

TEST(Orivane, ClientSizeFromWidthAndHeight) {
  auto store = testing::memory_store();
  auto o = orivane::Orivane::new_uninit(store.share(), "orivane");
  // Two arguments become one stored object. The node was not reset before, so a setter works on a
  // key that doesn't exist yet; whole numbers are written with ".0" because the fields are floats.
  o.set_client_size(2732, 2048);
  EXPECT_EQ(testing::raw(store, "orivane.client_size", StorageKind::Persistent), R"({"width":2732.0,"height":2048.0})");
  o.set_screen_identifier(orivane::ScreenIdentifier{"2"});
  EXPECT_EQ(o.screen_identifier().text, std::optional<std::string>("2"));
}

}  // namespace
}  // namespace sorvik_runtime::store
