// The state-store bridge against the real library on an in-memory tree, with the manual main
// queue: typed access and its failures, JSON and geometry forms, type-directed access, defaults,
// observation with its prefixes and pruning, and the subscriber thread's end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/Foundation/tests/log_recorder.h"
#include "framework/Runtime/qx_core_state_sync.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik/state_store.h"
#include "tests/support/process_threads.h"

namespace framework::runtime {
namespace state_sync_test {

namespace json = sorvik_utils::json;
using foundation::CGPoint;
using foundation::CGRect;
using foundation::CGSize;
using foundation::QXLogLevel;
using foundation::testing::LogRecorder;
using platform::foundation::NamedException;
using platform::foundation::QXError;

constexpr const char* kSmoothing = "drawing.pressure.smoothing_factor";
// Written only by settle(), so the number of calls its observer receives equals the number of
// settle() changes delivered.
constexpr const char* kSentinel = "connectivity.rtt";

// Calls in the order they happened, across observers.
struct CallLog {
  // Needs no lock: observers are called from queue->drain(), which the tests run on their own
  // thread, not from the subscriber thread.
  std::vector<std::pair<std::string, std::string>> calls;  // observer name, keypath
};

// Several recorders can share one log, which is what makes the order between observers, and not
// just within one, visible to a test.
class Recorder final : public QXCoreKeypathObserver {
 public:
  Recorder(std::string name, std::shared_ptr<CallLog> log) : name_(std::move(name)), log_(std::move(log)) {}
  void keypathDidChange(const std::string& keypath) override { log_->calls.emplace_back(name_, keypath); }

 private:
  std::string name_;
  std::shared_ptr<CallLog> log_;
};

// Tags the tree does not have, for the type-directed accessors' refusals.
SorvikResult fake_get_type(sorvik_runtime_handle* runtime, const char* keypath, SorvikType** out) {
  const std::string path(keypath);
  if (path == "fake.i8" || path == "fake.char" || path == "fake.tag12") {
    // On the heap because the record leaves through `out` and has to outlive this call. The three
    // invented keypaths give tags 3, 7 and 12, the numbers the Unimplemented reasons are later
    // checked for.
    auto* type = static_cast<SorvikType*>(std::malloc(sizeof(SorvikType)));
    type->tag = path == "fake.i8" ? std::uint32_t{SorvikTypeI8} : path == "fake.char" ? std::uint32_t{SorvikTypeChar} : 12u;
    type->name = nullptr;
    *out = type;
    return {SorvikResultSuccess, nullptr};
  }
  // Every other keypath gets its real type, so replacing this one function leaves the rest of the
  // fixture's tests on the library's own answers.
  return sorvik_runtime_get_type(runtime, keypath, out);
}

class StateSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sorvik_runtime_handle* handle = nullptr;
    // A fatal failure here leaves SetUp before a bridge exists, and GoogleTest then skips the test
    // body, so no test runs with a null bridge.
    ASSERT_EQ(sorvik_global_state_new_in_memory(&handle).code, SorvikResultSuccess);
    QXCoreStateSyncOptions options{queue, log.sink(), {}};
    // Has to be set before the options are moved into initWithState on the next line.
    options.functions.get_type = &fake_get_type;
    bridge = QXCoreStateSync::initWithState(handle, std::move(options));
    // The fixture holds this reference for the whole test because the bridge does not keep
    // observers alive. Without it the sentinel would be pruned and settle() would run into its
    // deadline.
    sentinel = std::make_shared<Recorder>("sentinel", sentinelCalls);
    bridge->addObserver(sentinel, kSentinel);
  }

  // Drains the main queue until every change made so far has been delivered: a last change of the
  // sentinel keypath comes after them from the one subscriber thread.
  void settle() {
    // The n-th call writes n and then waits for n sentinel calls in total, so repeated calls in
    // one test each wait for their own change and not for an earlier one.
    const float value = static_cast<float>(++sentinelValue);
    ASSERT_TRUE(bridge->setFloat(value, kSentinel));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      queue->drain();
      if (sentinelCalls->calls.size() >= static_cast<std::size_t>(sentinelValue)) break;
      // A fatal assertion in a helper returns from the helper only: after a timeout the test body
      // goes on and its own checks run against an incomplete log.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the change never arrived";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::vector<std::pair<std::string, std::string>> observed() const { return calls->calls; }

  // The caller receives the only strong reference and must keep it for as long as calls are
  // expected; a temporary passed straight to addObserver would already be gone at the next change.
  std::shared_ptr<Recorder> observer(const std::string& name) { return std::make_shared<Recorder>(name, calls); }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  LogRecorder log;
  std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
  std::shared_ptr<CallLog> sentinelCalls = std::make_shared<CallLog>();
  std::shared_ptr<Recorder> sentinel;
  // Declared after the queue and the log so that it is destroyed before them: members go in
  // reverse order, and the bridge still writes "StateSync: shutting down" while it ends.
  std::shared_ptr<QXCoreStateSync> bridge;
  int sentinelValue = 0;
};

TEST_F(StateSyncTest, TypedValuesRoundTripAndKeepTheirLowBits) {
  EXPECT_EQ(log.count("Runtime started"), 1u);
  QXError error;
  EXPECT_TRUE(bridge->setInteger(-5, "screen.selected_screen_index", &error));
  EXPECT_EQ(bridge->integerForKeypath("screen.selected_screen_index"), -5);
  // 2^32 + 7 is 4294967303, whose low 32 bits are 7. The value is read back through the C function
  // so that the check covers what was stored, not a conversion in the bridge's getter.
  EXPECT_TRUE(bridge->setInteger((std::int64_t{1} << 32) + 7, "screen.selected_screen_index"));
  std::int32_t raw = 0;
  ASSERT_EQ(sorvik_runtime_get_i32(bridge->runtime(), "screen.selected_screen_index", &raw).code, 0);
  EXPECT_EQ(raw, 7);
  EXPECT_TRUE(bridge->setUnsignedInteger((std::uint64_t{1} << 32) + 44555, "connectivity.tcp_port"));
  EXPECT_EQ(bridge->unsignedIntegerForKeypath("connectivity.tcp_port"), 44555u);
  // 258 keeps its low eight bits, 258 - 256 = 2. The setter still reports success, and the loop at
  // the end of the test confirms that no narrowing is logged as an error.
  EXPECT_TRUE(bridge->setUnsigned8Integer(256 + 2, "vexa.device_type"));
  EXPECT_EQ(bridge->unsigned8IntegerForKeypath("vexa.device_type"), 2u);
  EXPECT_TRUE(bridge->setBOOL(true, "connectivity.office_mode"));
  EXPECT_TRUE(bridge->boolForKeypath("connectivity.office_mode"));
  EXPECT_TRUE(bridge->setFloat(0.25f, kSmoothing));
  EXPECT_EQ(bridge->floatForKeypath(kSmoothing), 0.25f);
  EXPECT_TRUE(bridge->setString("Ada Ö", "user.name"));
  EXPECT_EQ(bridge->stringForKeypath("user.name"), "Ada Ö");
  for (const auto& line : log.lines()) EXPECT_NE(line.level, QXLogLevel::Error) << line.message;
}

TEST_F(StateSyncTest, FailuresLogTheKeypathFillTheErrorAndAnswerZero) {
  ASSERT_TRUE(bridge->setFloat(0.5f, kSmoothing));
  QXError error;
  EXPECT_FALSE(bridge->setBOOL(true, kSmoothing, &error));
  EXPECT_EQ(error.domain, "QXSorvikCoreDomain");
  EXPECT_EQ(error.code, 5000);
  EXPECT_NE(error.description.find("expected f32"), std::string::npos) << error.description;
  EXPECT_EQ(bridge->floatForKeypath(kSmoothing), 0.5f) << "the store keeps its value";
  EXPECT_FALSE(bridge->setInteger(1, "user.name")) << "no out-error is needed";
  const std::string set_line = "Error setting runtime keypath value drawing.pressure.smoothing_factor: ";
  std::size_t set_lines = 0;
  for (const auto& line : log.lines()) set_lines += line.message.starts_with(set_line) ? 1 : 0;
  EXPECT_EQ(set_lines, 1u);
  // The recorder has not been cleared since SetUp, so the three lines are "Runtime started" plus
  // one for each of the two failed setters.
  EXPECT_EQ(log.lines().size(), 3u) << "one line per failed setter";

  // An unknown keypath: every getter gives its zero value and the engine's code and message.
  struct Getter {
    const char* name;
    std::function<bool(QXError*)> isZero;
  } getters[] = {
      {"bool", [&](QXError* e) { return !bridge->boolForKeypath("no.such.key", e); }},
      {"float", [&](QXError* e) { return bridge->floatForKeypath("no.such.key", e) == 0.0f; }},
      {"integer", [&](QXError* e) { return bridge->integerForKeypath("no.such.key", e) == 0; }},
      {"u8", [&](QXError* e) { return bridge->unsigned8IntegerForKeypath("no.such.key", e) == 0; }},
      {"unsigned", [&](QXError* e) { return bridge->unsignedIntegerForKeypath("no.such.key", e) == 0; }},
      {"string", [&](QXError* e) { return !bridge->stringForKeypath("no.such.key", e); }},
      {"json", [&](QXError* e) { return !bridge->jsonObjectForKeyPath("no.such.key", e); }},
      {"size", [&](QXError* e) { return bridge->sizeForKeyPath("no.such.key", e) == CGSize{}; }},
      {"rect", [&](QXError* e) { return bridge->rectForKeyPath("no.such.key", e) == CGRect{}; }},
  };
  for (const auto& getter : getters) {
    // Cleared for each getter, so the count of one below belongs to this getter alone and cannot
    // be satisfied by a line left from the one before.
    log.clear();
    QXError failure;
    EXPECT_TRUE(getter.isZero(&failure)) << getter.name;
    // Compares domain, code and description together. The size and rect getters must pass on the
    // same engine failure as the scalar ones, and not report a parse failure of their own.
    EXPECT_EQ(failure, (QXError{"QXSorvikCoreDomain", 5000, "given keypath is invalid"})) << getter.name;
    EXPECT_EQ(log.count("Error fetching runtime keypath type no.such.key: Error Domain=QXSorvikCoreDomain "
                        "Code=5000 \"given keypath is invalid\""),
              1u)
        << getter.name;
  }

  log.clear();
  EXPECT_EQ(bridge->typeInfoForKeypath("no.such.key"), nullptr);
  // The repeat is deliberate: two log lines prove that the failed lookup was asked again, so a
  // keypath that fails once is not remembered as unknown.
  EXPECT_EQ(bridge->typeInfoForKeypath("no.such.key"), nullptr);
  EXPECT_EQ(log.count("Error retrieving keypath: no.such.key: 5000"), 2u) << "nothing is cached";
  EXPECT_EQ(bridge->inferredObjectForKeyPath("no.such.key"), std::nullopt);
}

TEST_F(StateSyncTest, JsonReadsOnlyContainersAndDropsNulls) {
  struct Case {
    const char* keypath;
    std::vector<std::string> lines;  // after "Failed to parse JSON: ..."
  } scalars[] = {
      {kSmoothing, {"Failed JSON: '0.9'"}},
      {"connectivity.secret", {"Failed JSON: (4 bytes)"}},
  };
  for (const auto& c : scalars) {
    log.clear();
    QXError error;
    EXPECT_EQ(bridge->jsonObjectForKeyPath(c.keypath, &error), std::nullopt) << c.keypath;
    EXPECT_EQ(error.domain, "QXJSONSerialization") << c.keypath;
    const auto messages = log.messages();
    // Two lines per failure: the parse error, then the text that failed. Ordinary text is quoted,
    // as '0.9' is for the smoothing factor, while the secret's text is replaced by its length in
    // bytes.
    ASSERT_EQ(messages.size(), 2u) << c.keypath;
    EXPECT_EQ(messages[0], "Failed to parse JSON: Error Domain=QXJSONSerialization Code=3840 \"" + error.description +
                               "\"");
    EXPECT_EQ(messages[1], c.lines[0]);
  }
  // The secret itself never reaches the log, whatever its text.
  ASSERT_EQ(sorvik_runtime_set_json(bridge->runtime(), "connectivity.secret", "\"hunter22\"").code, 0);
  log.clear();
  EXPECT_EQ(bridge->jsonObjectForKeyPath("connectivity.secret"), std::nullopt);
  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("hunter22"), std::string::npos) << line.message;
  EXPECT_EQ(log.count("Failed JSON: (10 bytes)"), 1u);

  const auto request = bridge->jsonObjectForKeyPath("workspace.recent_apps.launch_app_request");
  ASSERT_TRUE(request && request->as_object());
  // A member whose value is null is removed from the object, so a reader sees it as absent;
  // members with a value, such as requestIdentifier, stay.
  EXPECT_FALSE(request->as_object()->contains("path"));
  EXPECT_TRUE(request->as_object()->contains("requestIdentifier"));
  const auto curve = bridge->jsonObjectForKeyPath("drawing.pressure.custom_pressure_curve");
  ASSERT_TRUE(curve && curve->as_object());
  EXPECT_FALSE(curve->as_object()->contains("label"));

  // Writing a scalar fails before the engine is asked.
  log.clear();
  QXError error;
  // A bare number is not a container, so it fails while being turned into JSON text. The empty log
  // tells this apart from a refusal by the engine, for which the setters do write a line.
  EXPECT_FALSE(bridge->setJSON(json::Value(3), "orivane.client_size", &error));
  EXPECT_EQ(error.domain, "QXJSONSerialization");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(StateSyncTest, SizesReadAtFloatPrecisionRectsAtDouble) {
  ASSERT_TRUE(bridge->setJSON(json::Object{{"width", 0.1}, {"height", 2}}, "orivane.client_size"));
  const CGSize size = bridge->sizeForKeyPath("orivane.client_size");
  // The stored 0.1 comes back as 0.1f widened to double, about 0.10000000149, so it no longer
  // equals 0.1. The height 2 is exact in float and is unchanged.
  EXPECT_EQ(size.width, static_cast<double>(0.1f));
  EXPECT_NE(size.width, 0.1);
  EXPECT_EQ(size.height, 2.0);
  const CGRect rect{{0.1, -3.5}, {1920.25, 0.3}};
  ASSERT_TRUE(bridge->setRect(rect, "orivane.selected_frame"));
  // Exact equality holds although 0.1 and 0.3 have no exact float form, because a rect is read
  // without the narrowing that sizes go through.
  EXPECT_EQ(bridge->rectForKeyPath("orivane.selected_frame"), rect);
  ASSERT_TRUE(bridge->setSize({640, 480}, "orivane.client_size"));
  EXPECT_EQ(bridge->sizeForKeyPath("orivane.client_size"), (CGSize{640, 480}));
}

struct Frame final : QXCoreJSONProperty {
  explicit Frame(CGRect r) : rect(r) {}
  // objectForKeyPath<Frame> builds its result from the parsed JSON through this constructor, and
  // setObject writes what coreJSONObject returns, so the two must use the same member names.
  explicit Frame(const json::Value& value) : rect(QXCoreCustomTypeProcessor::rectForJSON(value)) {}
  json::Value coreJSONObject() const override { return QXCoreCustomTypeProcessor::JSONForRect(rect); }
  CGRect rect;
};

TEST_F(StateSyncTest, JsonPropertiesGoThroughTheirObjects) {
  ASSERT_TRUE(bridge->setObject(Frame({{1, 2}, {3, 4}}), "orivane.selected_frame"));
  const auto frame = bridge->objectForKeyPath<Frame>("orivane.selected_frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->rect, (CGRect{{1, 2}, {3, 4}}));
  // The smoothing factor is a scalar and gives no JSON object, so the answer is a null pointer and
  // not a Frame filled with zeros.
  EXPECT_EQ(bridge->objectForKeyPath<Frame>(kSmoothing), nullptr);
}

TEST_F(StateSyncTest, TypeDirectedAccessByTag) {
  // `written` and `readBack` may hold different kinds: the value is converted to the keypath's
  // type on the way in. The integer 2 becomes true, and 4000.7f is cut to 4000 and comes back as a
  // 64-bit unsigned number.
  struct Case {
    const char* keypath;
    std::int32_t tag;
    QXCoreValue written;
    QXCoreValue readBack;
  } cases[] = {
      {"connectivity.office_mode", SorvikTypeBool, std::int64_t{2}, true},
      {kSmoothing, SorvikTypeF32, 0.5f, 0.5f},
      {"screen.selected_screen_index", SorvikTypeI32, std::int64_t{-5}, std::int64_t{-5}},
      {"vexa.device_type", SorvikTypeU8, std::uint64_t{3}, std::uint8_t{3}},
      {"connectivity.udp_port", SorvikTypeU32, 4000.7f, std::uint64_t{4000}},
      {"user.name", SorvikTypeString, std::string("Grace"), std::string("Grace")},
      {"workspace.ring_center_point", SorvikTypeCustom, CGPoint{1.5, 0.1}, CGPoint{1.5, static_cast<double>(0.1f)}},
      // The flag types are unsigned 32-bit numbers to these accessors.
      {"workspace.sidebar_position", SorvikTypeU32, std::uint64_t{2}, std::uint64_t{2}},
  };
  for (const auto& c : cases) {
    const auto info = bridge->typeInfoForKeypath(c.keypath);
    ASSERT_NE(info, nullptr) << c.keypath;
    EXPECT_EQ(info->sorvikType(), c.tag) << c.keypath;
    QXError error;
    // The result is not looked at here, so the out-error is what shows success: it must still
    // equal a default-made QXError afterwards.
    bridge->setInferredObject(c.written, c.keypath, &error);
    EXPECT_EQ(error, QXError{}) << c.keypath << ": " << error.description;
    EXPECT_EQ(bridge->inferredObjectForKeyPath(c.keypath), c.readBack) << c.keypath;
  }
  EXPECT_EQ(bridge->inferredObjectForKeyPath("workspace.ring_center_point"), (QXCoreValue{CGPoint{1.5, 0.1f}}));

  // A value of another kind is refused through the error, and nothing is written.
  QXError error;
  // Text is not parsed into a number, even when it looks like one. The keypath keeps the -5
  // written by the table above.
  bridge->setInferredObject(std::string("7"), "screen.selected_screen_index", &error);
  EXPECT_EQ(error.code, SorvikResultInvalidArgument);
  EXPECT_EQ(bridge->integerForKeypath("screen.selected_screen_index"), -5);
  // A setter's failure reaches the out-error too.
  error = {};
  // 9 is a number and fits in eight bits, so it passes the check of its kind; the refusal with
  // code 5000 comes from the setter, and this keypath accepted 3 above.
  bridge->setInferredObject(std::uint64_t{9}, "vexa.device_type", &error);
  EXPECT_EQ(error.code, 5000);
}

TEST_F(StateSyncTest, UnsupportedTagsAndCustomTypesThrow) {
  struct Case {
    const char* keypath;
    const char* name;
    const char* reason;
  } cases[] = {
      {"fake.i8", "Unimplemented", "SorvikType 3 not supported yet"},
      {"fake.char", "Unimplemented", "SorvikType 7 not supported yet"},
      {"fake.tag12", "Unimplemented", "SorvikType 12 not supported yet"},
      {"orivane.client_size", "InvalidType", nullptr},
  };
  for (const auto& c : cases) {
    // Both directions must throw alike. The same point is written in every case and still gives
    // the exceptions listed, so the keypath's type decides here and not the kind of value passed.
    for (const bool writing : {false, true}) {
      try {
        if (writing) {
          bridge->setInferredObject(CGPoint{1, 2}, c.keypath);
        } else {
          bridge->inferredObjectForKeyPath(c.keypath);
        }
        ADD_FAILURE() << c.keypath << " did not throw";
      } catch (const NamedException& exception) {
        EXPECT_EQ(exception.name(), c.name) << c.keypath;
        // The InvalidType case has no fixed reason in the table, so only its name is compared.
        if (c.reason != nullptr) {
          EXPECT_EQ(exception.reason(), c.reason) << c.keypath;
        }
      }
    }
  }
}

TEST_F(StateSyncTest, TypeCacheAnswersEveryThreadAlike) {
  const char* keypaths[] = {kSmoothing, "user.name", "workspace.sidebar_position", "orivane.client_size"};
  std::vector<std::vector<std::shared_ptr<const QXCoreStateSyncTypeInfo>>> seen(4);
  {
    // The block ends the threads' lifetime: each jthread joins when the vector is destroyed, so
    // `seen` is complete and no longer written when it is compared below.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
      // `t` is copied because the loop goes on changing it. Each thread appends only to its own
      // seen[t], and the outer vector is not resized, so the threads need no lock.
      threads.emplace_back([&, t] {
        for (int round = 0; round < 50; ++round) {
          for (const char* keypath : keypaths) seen[t].push_back(bridge->typeInfoForKeypath(keypath));
        }
      });
    }
  }
  // Comparing shared_ptrs compares addresses, so this asks for more than equal contents: all four
  // threads must have received the same info object for a keypath, even when their first lookups
  // raced.
  for (std::size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t], seen[0]);
  // Indexes 3 and 2 follow the order of `keypaths` in the first round: the size keeps its custom
  // name, while the sidebar position, read as a 32-bit number, has none.
  EXPECT_EQ(seen[0][3]->coreTypeName(), "sorvik_runtime::store::types::Size");
  EXPECT_EQ(seen[0][2]->coreTypeName(), std::nullopt);
}

TEST_F(StateSyncTest, DefaultsResetAndTheirFailures) {
  EXPECT_TRUE(bridge->isKeypathDefault(kSmoothing));
  ASSERT_TRUE(bridge->setFloat(0.3f, kSmoothing));
  EXPECT_FALSE(bridge->isKeypathDefault(kSmoothing));
  EXPECT_TRUE(bridge->resetKeypathToDefault(kSmoothing));
  EXPECT_TRUE(bridge->isKeypathDefault(kSmoothing));
  EXPECT_FLOAT_EQ(bridge->floatForKeypath(kSmoothing), 0.9f);

  log.clear();
  QXError error;
  EXPECT_FALSE(bridge->resetKeypathToDefault("no.such.key", &error));
  EXPECT_EQ(error.code, 5000);
  // false is also the answer for a known keypath that holds another value, so only the out-error
  // or the log tells a failed check from a real "no".
  EXPECT_FALSE(bridge->isKeypathDefault("no.such.key", &error));
  const std::string detail = ": Error Domain=QXSorvikCoreDomain Code=5000 \"given keypath is invalid\"";
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "Error resetting runtime keypath to defaults no.such.key" + detail,
                                "Error checking runtime keypath is default no.such.key" + detail,
                            }));
}

TEST_F(StateSyncTest, EveryPrefixIsToldShortestFirstInRegistrationOrder) {
  auto drawing = observer("drawing");
  auto pressure = observer("pressure");
  auto both = observer("both");
  auto twice = observer("twice");
  // The longer prefix is registered first on purpose, so that hearing "drawing" before
  // "drawing.pressure" cannot be a result of registration order.
  bridge->addObserver(pressure, "drawing.pressure");
  bridge->addObserver(both, "drawing.pressure");
  bridge->addObserver(drawing, "drawing");
  bridge->addObserver(both, "drawing");
  bridge->addObserver(twice, "drawing");
  bridge->addObserver(twice, "drawing");  // ignored
  EXPECT_EQ(bridge->indexForObserver(twice, "drawing"), 2u);
  EXPECT_EQ(bridge->indexForObserver(pressure, "drawing"), std::nullopt);

  ASSERT_TRUE(bridge->setFloat(0.4f, kSmoothing));
  settle();
  // The "drawing" list comes first with drawing, both and twice, then "drawing.pressure" with
  // pressure and both. An observer in two lists is called once for each, and receives the keypath
  // that changed, not the prefix it registered.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"drawing", kSmoothing}, {"both", kSmoothing}, {"twice", kSmoothing}, {"pressure", kSmoothing},
      {"both", kSmoothing},
  };
  EXPECT_EQ(observed(), expected);

  // A change outside every prefix reaches nobody but the sentinel.
  calls->calls.clear();
  ASSERT_TRUE(bridge->setString("Lin", "user.name"));
  settle();
  EXPECT_TRUE(observed().empty());
}

TEST_F(StateSyncTest, RemovalAndItsMisses) {
  auto drawing = observer("drawing");
  auto stranger = observer("stranger");
  bridge->addObserver(drawing, "drawing");
  log.clear();
  // "drawing" has a list but the stranger is not in it, which is logged. Below, a keypath without
  // a list is passed over silently, and the attempt does not create one.
  bridge->removeObserver(stranger, "drawing");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Unexpectedly did not find observer"});
  EXPECT_EQ(bridge->observersForKeypath("drawing").size(), 1u);
  log.clear();
  bridge->removeObserver(stranger, "never.observed");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(bridge->hasObserverList("never.observed"));

  bridge->removeObserver(drawing, "drawing");
  ASSERT_TRUE(bridge->setFloat(0.6f, kSmoothing));
  settle();
  EXPECT_TRUE(observed().empty());
}

TEST_F(StateSyncTest, AGoneObserverIsPrunedAtTheNextChange) {
  auto kept = observer("kept");
  auto gone = observer("gone");
  // The observer that goes away is placed ahead of the one that stays, so removing it must not
  // make the delivery skip the next entry.
  bridge->addObserver(gone, "drawing");
  bridge->addObserver(kept, "drawing");
  gone.reset();
  log.clear();
  ASSERT_TRUE(bridge->setFloat(0.7f, kSmoothing));
  settle();
  EXPECT_EQ(observed(), (std::vector<std::pair<std::string, std::string>>{{"kept", kSmoothing}}));
  std::size_t pruned = 0;
  for (const auto& line : log.lines()) {
    if (line.message == "Pruned 1 observers for drawing") {
      ++pruned;
      EXPECT_EQ(line.level, QXLogLevel::Info);
    }
  }
  EXPECT_EQ(pruned, 1u) << "logged once, for the change that found it gone";
  ASSERT_EQ(bridge->observersForKeypath("drawing").size(), 1u);

  kept.reset();
  // settle() changes only the sentinel keypath, so nothing under "drawing" has changed since the
  // reset, and the released observer is still no longer returned.
  settle();
  EXPECT_TRUE(bridge->hasObserverList("drawing")) << "the empty list stays";
  EXPECT_TRUE(bridge->observersForKeypath("drawing").empty());
}

TEST_F(StateSyncTest, ADeliveryAfterTheBridgeIsGoneDoesNothing) {
  auto drawing = observer("drawing");
  bridge->addObserver(drawing, "drawing");
  ASSERT_TRUE(bridge->setFloat(0.2f, kSmoothing));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the delivery to be queued but does not drain it, so the bridge can be released while
  // its block is still waiting. The assertion after the loop also catches the deadline passing.
  while (queue->pending() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(queue->pending(), 0u);
  bridge.reset();
  EXPECT_EQ(log.count("StateSync: shutting down"), 1u);
  // The block runs now without a bridge. `drawing` is still alive, so the empty log is due to the
  // missing bridge and not to a pruned observer.
  queue->drain();
  EXPECT_TRUE(observed().empty());
}

TEST(StateSyncLifetime, ReleasingTheBridgeEndsItsBlockedThread) {
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  LogRecorder log;
  sorvik_runtime_handle* handle = nullptr;
  ASSERT_EQ(sorvik_global_state_new_in_memory(&handle).code, SorvikResultSuccess);
  // Counted after the handle exists, so threads the library may have started for it are already
  // included and the difference of one is due to the bridge.
  const std::size_t before = test_support::threadCount();
  auto bridge = QXCoreStateSync::initWithState(handle, {queue, log.sink(), {}});
  EXPECT_EQ(test_support::threadCount(), before + 1);
  std::weak_ptr<QXCoreStateSync> weak = bridge;
  // Let the thread reach its blocking receive.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bridge.reset();
  // Checked before waiting for the thread count: the blocked subscriber thread must not own the
  // bridge, or releasing the last outside reference would never end either of them.
  EXPECT_TRUE(weak.expired()) << "nothing else holds the bridge";
  EXPECT_LE(test_support::threadCountOnceSettled(before), before);
  EXPECT_EQ(log.count("Failed to receive subscriber event: 0"), 0u);
}

TEST(StateSyncLifetime, AFailedSubscriptionRetriesUntilTheBridgeGoes) {
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  LogRecorder log;
  // Without a runtime handle the subscription fails with -1, which puts the thread into its retry
  // path without needing a broken store.
  auto bridge = QXCoreStateSync::initWithState(nullptr, {queue, log.sink(), {}});
  ASSERT_TRUE(log.waitFor("Failed to receive subscriber event: -1"));
  // Started once the failure has been logged, so the time measured is that of releasing the bridge
  // while its thread is between attempts.
  const auto start = std::chrono::steady_clock::now();
  bridge.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400))
      << "the pause ends with the bridge";
  EXPECT_EQ(bridge, nullptr);
}

TEST(StateSyncKeypaths, ObjectKeypathsAreCamelCasedPerComponent) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"drawing.pressure.smoothing_factor", "drawing.pressure.smoothingFactor"},
               {"workspace.app_profile_repository", "workspace.appProfileRepository"},
               {"plain", "plain"}};
  // Each underscore goes and the letter after it becomes a capital. Dots stay, each component
  // still begins in lower case, and a keypath without underscores is unchanged.
  for (const auto& c : cases) EXPECT_EQ(QXCoreStateSync::objectKeypathForString(c.in), c.out) << c.in;
}

}  // namespace state_sync_test
}  // namespace framework::runtime
