// The GlobalState tree: its generated key tables against a listing copied from the key tables
// this tree mirrors, every row's accessors on a real in-memory store, and the tree's set-up.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Orivane/GlobalState/global_state.h"
#include "app/libs/StateSync/state_sync_observation.h"
#include "app/libs/StateSync/tests/log_recorder.h"
#include "app/libs/StateSync/tests/store_fixture.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/json/value.h"

namespace app::orivane {
namespace {

using app::state_sync::Kind;
using app::state_sync::KindAccess;
using app::state_sync::KeyRow;
using app::state_sync::test_support::InMemoryStore;
using app::state_sync::test_support::LogRecorder;
using sorvik_utils::json::Array;
using sorvik_utils::json::Object;
using sorvik_utils::json::Value;
namespace gs = global_state;

std::string_view kind_text(Kind kind) {
  switch (kind) {
    case Kind::Bool: return "Boolean";
    case Kind::F32: return "float";
    case Kind::I32: return "32-bit signed";
    case Kind::U8: return "8-bit unsigned";
    case Kind::U32: return "32-bit unsigned";
    case Kind::Str: return "string";
    case Kind::Json: return "JSON value";
  }
  return "?";
}

// Appends one tab-separated line per key row in table order: node, property, path, kind. A string
// row `name` at user.name in the node User gives User, name, user.name, string. The node's label
// is passed in by the caller, so nested nodes can be written with a dot, as in
// Drawing.PressureSystem.
template <typename Node>
void list(std::string& out, std::string_view node) {
  for (const KeyRow& row : Node::kKeyRows) {
    out += fmt::format("{}\t{}\t{}\t{}\n", node, row.property, row.path, kind_text(row.kind));
  }
}

// Runs every node's key table through list() and compares the joined text with the fixture file.
// The order of the calls is part of the check: each nested node follows its parent, and moving a
// call fails the test even when no row has changed.
TEST(GlobalStateKeys, TablesListTheGoldenRowsInOrder) {
  std::string generated;
  list<gs::AccessoriesWarehouse>(generated, "AccessoriesWarehouse");
  list<gs::AppInfo>(generated, "AppInfo");
  list<gs::Battery>(generated, "Battery");
  list<gs::Connectivity>(generated, "Connectivity");
  list<gs::Drawing>(generated, "Drawing");
  list<gs::Drawing::PressureSystem>(generated, "Drawing.PressureSystem");
  list<gs::Input>(generated, "Input");
  list<gs::Keyboard>(generated, "Keyboard");
  list<gs::Vexa>(generated, "Vexa");
  list<gs::Screen>(generated, "Screen");
  list<gs::Orivane>(generated, "Orivane");
  list<gs::User>(generated, "User");
  list<gs::Video>(generated, "Video");
  list<gs::Workspace>(generated, "Workspace");
  list<gs::Workspace::RecentAppSystem>(generated, "Workspace.RecentAppSystem");
  list<gs::Workspace::AppProfileRepo>(generated, "Workspace.AppProfileRepo");
  list<gs::Debug>(generated, "Debug");
  std::ifstream in(std::string(GLOBAL_STATE_FIXTURES) + "/global_state_keys.txt");
  std::stringstream golden;
  golden << in.rdbuf();
  // A file that cannot be opened leaves the stream empty, so this stops with a clear failure
  // instead of printing the whole generated text as a difference.
  ASSERT_FALSE(golden.str().empty());
  EXPECT_EQ(generated, golden.str());
}

// A path matches only when it is the full path of a row in that very node. The bare prefix, a
// longer path and another node's path all give nullopt.
TEST(GlobalStateKeys, KeysAreMadeFromTheirOwnPathsOnly) {
  EXPECT_EQ(gs::Battery::keysFromPath("battery.client_battery_level"), gs::Battery::Keys::clientBatteryLevel);
  EXPECT_EQ(gs::Battery::keysFromPath("battery.client_uses_battery"), gs::Battery::Keys::clientUsesBattery);
  EXPECT_EQ(gs::Battery::keysFromPath("battery"), std::nullopt);
  EXPECT_EQ(gs::Battery::keysFromPath("battery.client_battery_level.x"), std::nullopt);
  EXPECT_EQ(gs::Battery::keysFromPath("user.name"), std::nullopt);
  // A parent does not answer for its child: the pressure path belongs to PressureSystem, although
  // it starts with Drawing's own prefix.
  EXPECT_EQ(gs::Drawing::keysFromPath("drawing.pressure.smoothing_enabled"), std::nullopt);
  EXPECT_EQ(gs::Drawing::PressureSystem::keysFromPath("drawing.pressure.smoothing_enabled"),
            gs::Drawing::PressureSystem::Keys::smoothingEnabled);
}

// A value the setter may write that differs from `current` where the kind allows it.
template <Kind K>
typename KindAccess<K>::Value next_value(const typename KindAccess<K>::Value& current) {
  // The branches are chosen at compile time because they would not all compile, or mean the same,
  // for each value type.
  if constexpr (K == Kind::Bool) {
    return !current;
  } else if constexpr (K == Kind::F32) {
    // Half a unit is kept by a float of ordinary size. From 2^24 on, neighbouring floats are 2
    // apart and the sum would round back to `current`; check_row's ASSERT_NE would then stop the
    // row.
    return current + 0.5f;
  } else if constexpr (K == Kind::Str) {
    // The characters outside ASCII make the write and the read back cover multi-byte UTF-8 as
    // well.
    return current + " Zoë ✓";
  } else if constexpr (K == Kind::Json) {
    // The condition depends on K, so it fires only if this template is instantiated for Json,
    // which check_row avoids.
    static_assert(K != Kind::Json, "JSON rows take a value the engine accepts: accepted_json_change");
  } else {
    // The sum of an 8-bit value is an int, so it is cast back to the row's type: 7 gives 8, and an
    // unsigned 255 wraps to 0, which still differs.
    return static_cast<typename KindAccess<K>::Value>(current + 1);
  }
}

// Values of `current`'s shape that differ from it in one place, at most `cap` of them.
void variations(const Value& current, std::vector<Value>& out, std::size_t cap) {
  // The one place where values enter `out`, so the cap holds for every branch; whatever comes
  // after it is full is dropped.
  const auto add = [&](Value v) {
    if (out.size() < cap) out.push_back(std::move(v));
  };
  const Value::Data& data = current.data();
  if (current.is_null()) {
    // Null says nothing about the type the key wants, so one or two plain values of several types
    // are offered and the engine picks.
    for (Value v : {Value(0), Value(1), Value(true), Value("A"), Value(Array{}), Value(Object{})}) add(std::move(v));
  } else if (const auto* b = std::get_if<bool>(&data)) {
    add(Value(!*b));
  } else if (const auto* u = std::get_if<std::uint64_t>(&data)) {
    // Two tries, since a code from a small set may have no next neighbour: 5 gives 0 and 6. A
    // stored 0 gives 1 twice, which costs only a second attempt.
    add(Value(*u == 0 ? std::uint64_t{1} : std::uint64_t{0}));
    add(Value(*u + 1));
  } else if (const auto* i = std::get_if<std::int64_t>(&data)) {
    add(Value(*i + 1));
  } else if (const auto* d = std::get_if<double>(&data)) {
    add(Value(*d + 0.5));
  } else if (const auto* text = std::get_if<std::string>(&data)) {
    add(Value(*text + "x"));
  } else if (const auto* array = current.as_array()) {
    // A shorter list comes first, then one changed element at a time: [1,2] gives [1], then [0,2]
    // and [2,2], then [1,0] and [1,3].
    if (!array->empty()) add(Value(Array(array->begin(), array->end() - 1)));
    for (std::size_t n = 0; n < array->size() && out.size() < cap; ++n) {
      std::vector<Value> inner;
      // The recursion gets only the room that is left, so deep values cannot build more than the
      // cap allows.
      variations((*array)[n], inner, cap - out.size());
      for (Value& v : inner) {
        // Each variation starts from a fresh copy of the whole array, which keeps every candidate
        // one change away from the stored value.
        Array changed = *array;
        changed[n] = std::move(v);
        add(Value(std::move(changed)));
      }
    }
  } else if (const auto* object = current.as_object()) {
    for (const auto& [name, member] : *object) {
      std::vector<Value> inner;
      // `out` never grows past `cap`, so the subtraction cannot wrap. Once it is full the
      // remaining members get a cap of 0 and add nothing.
      variations(member, inner, cap - out.size());
      for (Value& v : inner) {
        Object changed = *object;
        changed[name] = std::move(v);
        add(Value(std::move(changed)));
      }
    }
  }
}

// Values for the rows whose default gives no shape to vary: an empty optional, an empty list, or
// a code from a closed set.
std::vector<std::string> shaped_examples(std::string_view path) {
  static const std::map<std::string_view, std::vector<std::string>> examples = {
      {"accessories_warehouse.last_known_whats_new_timestamp", {R"("2024-05-01T12:34:56Z")"}},
      {"app_info.server_identity", {R"(["TessaronDrennor","1.0","1","Linux",3])"}},
      {"app_info.client_identity", {R"(["TessaronDrennor","1.0","1","IOs",3])"}},
      {"connectivity.last_known_host", {R"(["s","h",["1.2.3.4:5"],9])"}},
      {"keyboard.layout", {"1230196512"}},
      {"vexa.last_vexa_frame", {"[1,2,3,4]"}},
      {"screen.all_screens", {R"([[1,"M",[0,0,1,1],0,false]])"}},
      {"orivane.screen_size", {"[1920,1080]"}},
      {"workspace.recent_apps.recent_app_repository", {"[[null,null,7,null,null,null]]"}},
  };
  // Most rows need no entry here; a path that is not listed gives an empty list, and only the
  // variations are tried.
  const auto found = examples.find(path);
  return found == examples.end() ? std::vector<std::string>{} : found->second;
}

// Reads a key through the engine's C interface. A failed read comes back as an empty string, which
// no JSON text can be, so callers can tell it from a value.
std::string stored_json(sorvik_runtime_handle* store, const char* path) {
  char* text = nullptr;
  const SorvikResult read = sorvik_runtime_get_json(store, path, &text);
  sorvik_string_free(read.msg);
  // The text is copied before the engine's buffer is freed below; returning the pointer itself
  // would leave it dangling.
  std::string out = read.code == 0 && text != nullptr ? text : "";
  sorvik_string_free(text);
  return out;
}

// Returns whether the engine took the text. accepted_json_change uses a false as the schema's
// answer to a candidate, so a refusal is not a test failure here.
bool store_json(sorvik_runtime_handle* store, const char* path, const std::string& text) {
  const SorvikResult wrote = sorvik_runtime_set_json(store, path, text.c_str());
  sorvik_string_free(wrote.msg);
  return wrote.code == 0;
}

// A value other than the stored one that the engine's schema takes for `path`, found through the
// engine's own entry points (not the row's accessors) and then put back; none when nothing fits.
std::optional<Value> accepted_json_change(sorvik_runtime_handle* store, const char* path) {
  // Kept as text, exactly as the engine wrote it, both to recognise a real change and to put the
  // value back.
  const std::string original = stored_json(store, path);
  const auto current = sorvik_utils::json::reader::parse(original);
  if (original.empty() || !current) return std::nullopt;
  std::vector<Value> varied;
  // Sixty-four bounds the number of writes tried for a large stored value.
  variations(*current, varied, 64);
  std::vector<std::string> candidates;
  for (const Value& candidate : varied) {
    std::string text;
    if (sorvik_utils::json::value::write(text, candidate, sorvik_utils::json::Format::Compact)) {
      candidates.push_back(std::move(text));
    }
  }
  // The hand-written examples go last, so they decide only when no variation of the stored value
  // was taken.
  for (std::string& text : shaped_examples(path)) candidates.push_back(std::move(text));
  for (const std::string& text : candidates) {
    if (!store_json(store, path, text)) continue;
    // The value is read back because the engine may write it in another form than the candidate's;
    // the caller needs the form the accessor will return.
    const std::string taken = stored_json(store, path);
    // Put back before the result is judged, so that every way out of the loop leaves the store as
    // check_row found it.
    EXPECT_TRUE(store_json(store, path, original));
    // The engine may accept a text and still store what was there before; that is no change, and
    // the next candidate is tried.
    if (taken == original) continue;
    if (auto parsed = sorvik_utils::json::reader::parse(taken)) return std::move(*parsed);
  }
  return std::nullopt;
}

// The engine's type tag for a plain kind. A Json row can hold differently shaped values and has no
// single tag, so nullopt tells check_row to skip the comparison.
std::optional<std::uint32_t> type_tag(Kind kind) {
  switch (kind) {
    case Kind::Bool: return SorvikTypeBool;
    case Kind::F32: return SorvikTypeF32;
    case Kind::I32: return SorvikTypeI32;
    case Kind::U8: return SorvikTypeU8;
    case Kind::U32: return SorvikTypeU32;
    case Kind::Str: return SorvikTypeString;
    case Kind::Json: return std::nullopt;
  }
  return std::nullopt;
}

// Checks one row in three steps: its key exists in the engine's schema with the right type, a
// different value is found, and that value survives the setter and getter. The store is also read
// directly, so a getter and setter that share one wrong key cannot pass. An ASSERT leaves only
// this function, so the following rows are still checked.
template <Kind K, typename Get, typename Set>
void check_row(sorvik_runtime_handle* store, std::string_view property, const char* path, std::string_view key,
               Get get, Set set) {
  SCOPED_TRACE(path);
  EXPECT_EQ(key, path) << property;
  SorvikType* type = nullptr;
  const SorvikResult typed = sorvik_runtime_get_type(store, path, &type);
  sorvik_string_free(typed.msg);
  // Has to stop the row here, because `type` is read next and is still null if the call failed
  // without filling it.
  ASSERT_EQ(typed.code, 0) << "not in the engine's schema";
  if (const auto tag = type_tag(K)) {
    EXPECT_EQ(type->tag, *tag);
  }
  sorvik_runtime_type_free(type);

  typename KindAccess<K>::Value next{};
  if constexpr (K == Kind::Json) {
    const auto change = accepted_json_change(store, path);
    ASSERT_TRUE(change) << "the engine takes no value but the stored one: " << stored_json(store, path);
    next = *change;
  } else {
    next = next_value<K>(get());
  }
  // Without a real difference the checks after the write would prove nothing, as an ignored write
  // would look like a good one.
  ASSERT_NE(get(), next);
  const std::string before = stored_json(store, path);
  // Declared after the search for a value, so it concerns the accessors' own calls and not the
  // candidates tried before.
  LogRecorder log;
  set(next);
  EXPECT_EQ(get(), next);
  // The write reached this row's own key in the store.
  EXPECT_NE(stored_json(store, path), before);
  // Failing accessors report through the log and return a fallback, so an empty log is part of a
  // correct read and write.
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// Turns one table row into a check_row call. The table gives the name in both cases because the
// preprocessor cannot capitalise: clientBatteryLevel yields clientBatteryLevelKey() and
// clientBatteryLevel(), ClientBatteryLevel yields setClientBatteryLevel(). The expansion needs
// `store` and `node` in scope.
#define GLOBAL_STATE_CHECK_ROW(name, Name, path, kind)                                                               \
  check_row<Kind::kind>(                                                                                             \
      store.get(), #name, path, std::remove_cvref_t<decltype(*node)>::name##Key(), [&] { return node->name(); }, \
      [&](KindAccess<Kind::kind>::Param value) { node->set##Name(value); });
// The braces give each walk its own `node`, so many walks can stand in one function; the const
// reference also keeps a returned temporary alive for the whole table.
#define GLOBAL_STATE_WALK(expr, TABLE) \
  {                                    \
    const auto& node = expr;           \
    TABLE(GLOBAL_STATE_CHECK_ROW)      \
  }

TEST(GlobalStateKeys, EveryRowReadsAndWritesItsOwnKey) {
  InMemoryStore store;
  const GlobalState tree(store.get());
  // Nested nodes have tables of their own and are reached through their parent. The rows keep the
  // values written to them, as all walks share one store and nothing resets it. A new node needs a
  // line here and one in the golden listing test.
  GLOBAL_STATE_WALK(tree.accessoriesWarehouse(), GLOBAL_STATE_ACCESSORIES_WAREHOUSE_KEYS)
  GLOBAL_STATE_WALK(tree.appInfo(), GLOBAL_STATE_APP_INFO_KEYS)
  GLOBAL_STATE_WALK(tree.battery(), GLOBAL_STATE_BATTERY_KEYS)
  GLOBAL_STATE_WALK(tree.connectivity(), GLOBAL_STATE_CONNECTIVITY_KEYS)
  GLOBAL_STATE_WALK(tree.drawing(), GLOBAL_STATE_DRAWING_KEYS)
  GLOBAL_STATE_WALK(tree.drawing()->pressure(), GLOBAL_STATE_DRAWING_PRESSURE_SYSTEM_KEYS)
  GLOBAL_STATE_WALK(tree.input(), GLOBAL_STATE_INPUT_KEYS)
  GLOBAL_STATE_WALK(tree.keyboard(), GLOBAL_STATE_KEYBOARD_KEYS)
  GLOBAL_STATE_WALK(tree.vexa(), GLOBAL_STATE_VEXA_KEYS)
  GLOBAL_STATE_WALK(tree.screen(), GLOBAL_STATE_SCREEN_KEYS)
  GLOBAL_STATE_WALK(tree.orivane(), GLOBAL_STATE_ORIVANE_KEYS)
  GLOBAL_STATE_WALK(tree.user(), GLOBAL_STATE_USER_KEYS)
  GLOBAL_STATE_WALK(tree.video(), GLOBAL_STATE_VIDEO_KEYS)
  GLOBAL_STATE_WALK(tree.workspace(), GLOBAL_STATE_WORKSPACE_KEYS)
  GLOBAL_STATE_WALK(tree.workspace()->recentApps(), GLOBAL_STATE_WORKSPACE_RECENT_APP_SYSTEM_KEYS)
  GLOBAL_STATE_WALK(tree.workspace()->appProfileRepository(), GLOBAL_STATE_WORKSPACE_APP_PROFILE_REPO_KEYS)
  GLOBAL_STATE_WALK(tree.debug(), GLOBAL_STATE_DEBUG_KEYS)
}

TEST(GlobalStateKeys, EnumerationKeysAreBareNumbers) {
  InMemoryStore store;
  const GlobalState tree(store.get());
  const auto& c = *tree.connectivity();
  // On a fresh store each of these holds an unsigned number, not a name in a string or an object
  // around the code.
  for (const Value& value : {c.allowedDataLinkType(), c.currentDataLinkType(), c.resolvedDataLinkType(),
                             c.transportType(), c.signalStrength()}) {
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(value.data()));
  }
  c.setResolvedDataLinkType(Value(7));
  EXPECT_EQ(c.resolvedDataLinkType(), Value(7));
  char* text = nullptr;
  // Read past the accessor to see the stored text itself: a 7 without quotes.
  ASSERT_EQ(sorvik_runtime_get_json(store.get(), "connectivity.resolved_data_link_type", &text).code, 0);
  EXPECT_STREQ(text, "7");
  sorvik_string_free(text);
  // The same key through the node's typed access by its Keys case.
  EXPECT_EQ(c.jsonValue(gs::Connectivity::Keys::resolvedDataLinkType), Value(7));
  // Compares the two ways of reading with each other, so the check does not depend on the key's
  // default.
  EXPECT_TRUE(c.boolValue(gs::Connectivity::Keys::p2pConnectivityEnabled) == c.p2pConnectivityEnabled());
}

TEST(GlobalState, TheTreeSharesOneHandleAndItsNodesCanBeReplaced) {
  InMemoryStore first;
  InMemoryStore second;
  GlobalState tree(first.get());
  // Includes perDisplayRetinaRepo and rateControlStorage, which the walk over the key tables does
  // not visit.
  const std::vector<const state_sync::StateSyncObject*> nodes = {
      tree.accessoriesWarehouse().get(), tree.appInfo().get(), tree.battery().get(), tree.connectivity().get(),
      tree.drawing().get(), tree.drawing()->pressure().get(), tree.input().get(), tree.keyboard().get(),
      tree.vexa().get(), tree.vexa()->perDisplayRetinaRepo().get(), tree.screen().get(), tree.orivane().get(),
      tree.user().get(), tree.video().get(), tree.video()->rateControlStorage().get(), tree.workspace().get(),
      tree.workspace()->recentApps().get(), tree.workspace()->appProfileRepository().get(), tree.debug().get()};
  // Must come before the replacements below: the list holds raw pointers, and a replaced node may
  // be gone once the tree lets go of it.
  for (const auto* node : nodes) EXPECT_EQ(node->stateSync(), first.get());
  EXPECT_EQ(tree.stateSync(), first.get());

  tree.setBattery(std::make_shared<gs::Battery>(second.get()));
  tree.drawing()->setPressure(std::make_shared<gs::Drawing::PressureSystem>(second.get()));
  tree.battery()->setClientBatteryLevel(55);
  tree.drawing()->pressure()->setActivePressureCurveIndex(2);
  // Fresh nodes over each store show where the writes went: 55 is in the second store, and the
  // first still has its 0.
  EXPECT_EQ(gs::Battery(second.get()).clientBatteryLevel(), 55u);
  EXPECT_EQ(gs::Battery(first.get()).clientBatteryLevel(), 0u);
  EXPECT_EQ(gs::Drawing::PressureSystem(second.get()).activePressureCurveIndex(), 2);
}

TEST(GlobalState, AFailedJsonReadIsAnEmptyObject) {
  const GlobalState tree(nullptr);
  LogRecorder log;
  // The fallback for a failed JSON read is {}, not null, so callers cannot tell it from a stored
  // empty object except through the log.
  EXPECT_EQ(tree.connectivity()->transportType(), Value(Object{}));
  // One failed read writes three lines; only the first, which names the path, is compared word for
  // word.
  EXPECT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[0],
            "error getting StateSync value for connectivity.transport_type: Error -1: runtime can't be null");
}

// Records each notice in two lists that grow together, so equal indexes belong to one notice until
// a test sorts one of them. The roots are kept as bare addresses, for comparison only.
class Heard final : public state_sync::StateSyncObserver {
 public:
  void keyPathDidChangeWithStateSync(const std::shared_ptr<state_sync::StateSyncRoot>& root,
                                     const std::string& keyPath) override {
    roots.push_back(root.get());
    paths.push_back(keyPath);
  }
  std::vector<const state_sync::StateSyncRoot*> roots;
  std::vector<std::string> paths;
};

// The only test that uses the process's tree and hub: both are made once per process.
TEST(GlobalState, SharedBeforeSetupThenSetupTwice) {
  // Installed before the tree and the hub are first used, so that work posted to the main queue
  // waits for the drain() calls below.
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::install_main_queue(queue);
  // The framework's stores live as long as the process: these are never freed.
  sorvik_runtime_handle* first = nullptr;
  sorvik_runtime_handle* second = nullptr;
  ASSERT_EQ(sorvik_global_state_new_in_memory(&first).code, 0);
  ASSERT_EQ(sorvik_global_state_new_in_memory(&second).code, 0);

  // Asking for the tree before any setup still gives one, with nodes over a null handle; the
  // checks that follow pin what those nodes do.
  const auto tree = GlobalState::shared();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->battery()->stateSync(), nullptr);
  {
    LogRecorder log;
    EXPECT_EQ(tree->user()->name(), "");
    tree->user()->setName("x");
    EXPECT_EQ(log.lines().back(), "error setting StateSync value for user.name: Error -1: runtime can't be null");
    // A null handle is refused with a log line and leaves the current handle as it was, here still
    // null.
    GlobalState::setupStateWithCoreStateSync(nullptr);
    EXPECT_EQ(log.lines().back(), "GlobalState setup refused: the state store handle is null");
    EXPECT_EQ(GlobalState::currentStateHandle(), nullptr);
  }

  LogRecorder log;
  GlobalState::setupStateWithCoreStateSync(first);
  EXPECT_EQ(GlobalState::currentStateHandle(), first);
  GlobalState::setupStateWithCoreStateSync(second);
  // The current handle follows the latest setup, unlike the nodes, which stay as they were built.
  EXPECT_EQ(GlobalState::currentStateHandle(), second);
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  // Never rebound: the nodes keep the handle of the first build.
  EXPECT_EQ(GlobalState::shared(), tree);
  EXPECT_EQ(tree->battery()->stateSync(), nullptr);

  // Both registrations hold: each store's changes reach the tree's observers.
  const auto hub = state_sync::StateSyncObservation::shared();
  auto heard = std::make_shared<Heard>();
  // Any node over a store serves for that store's key paths; a node over no store adds nothing.
  const GlobalState overFirst(first);
  overFirst.battery()->addObserverForRawKeyPath(heard, std::string(gs::Battery::clientBatteryLevelKey()));
  gs::User(second).addObserverForRawKeyPath(heard, std::string(gs::User::nameKey()));
  // This node has no store. Had it registered anyway, the name change could be heard twice and the
  // lists below would not match.
  tree->user()->addObserverForRawKeyPath(heard, std::string(gs::User::nameKey()));
  hub->start();
  gs::Battery(first).setClientBatteryLevel(9);
  gs::User(second).setName("Ada");
  // The loop ends as soon as both notices are in. The deadline only keeps a lost notice from
  // hanging the run; the comparison below then fails.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (heard->paths.size() < 2 && std::chrono::steady_clock::now() < until) {
    queue->drain();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Two sources: each store's order holds, not an order between them.
  std::sort(heard->paths.begin(), heard->paths.end());
  EXPECT_EQ(heard->paths, (std::vector<std::string>{"battery.client_battery_level", "user.name"}));
  // Both notices carry the shared tree as their root, although the observers were added through
  // nodes outside it. Sorting the paths does no harm here, since the two roots are equal.
  EXPECT_EQ(heard->roots, (std::vector<const state_sync::StateSyncRoot*>{tree.get(), tree.get()}));
  platform::dispatch::install_main_queue(nullptr);
}

}  // namespace
}  // namespace app::orivane
