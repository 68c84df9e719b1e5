/*
 * Drives the rendering front, which hands each record to the enabled units registered for its type
 * byte and decides from a configuration which gesture units are enabled. The Front fixture
 * replaces its surroundings with members a test can set or read: the frontmost identifier, the
 * selection, stored defaults, notifications, a main queue drained by hand, and units that journal
 * their kind. A test usually sets a member, posts a notification or a record, and then reads the
 * journal, the log lines or the units' state. Routing and notifications work only between start()
 * and stop().
 */
#include "app/libs/Event/OrivaneRendering/qx_orivane_event_rendering.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::event_rendering {
namespace {

using Kind = QXRenderUnitKind;

// A unit that notes each record it is given in a shared journal.
class RecordingUnit final : public QXOrivaneEventRenderUnit {
 public:
  // The base class gets the real type list of the kind, so routing is tested against the table in
  // use while nothing is rendered.
  RecordingUnit(Kind kind, Selection selection, std::vector<Kind>* journal)
      : QXOrivaneEventRenderUnit(std::move(selection), QXEventTypesForRenderUnitKind(kind)), kind_(kind),
        journal_(journal) {}
  // Journals the kind and ignores the record, so the journal shows which units were reached and in
  // what order.
  void renderEvent(const std::uint8_t*) override { journal_->push_back(kind_); }

 private:
  Kind kind_;
  // Not owned: it points at the journal in Front, which must outlive the unit.
  std::vector<Kind>* journal_;
};

// The kinds for which Front registers a maker.
constexpr Kind kAllKinds[] = {Kind::legacyPan,  Kind::legacyPinch, Kind::legacyRotation, Kind::trackpadPan,
                              Kind::trackpadPinch, Kind::trackpadRotation, Kind::spaceKeyPan, Kind::debugCursor,
                              Kind::key,        Kind::pen,         Kind::button,         Kind::keyCombo,
                              Kind::selection,  Kind::mouse};

// Holds a single observer weakly: a second registration replaces the first, and the fake does not
// keep the observer alive.
class FakeConfigSource final : public QXEventConfigSource {
 public:
  void addObserverForIncomingConfigUpdates(std::weak_ptr<QXEventConfigObserver> observer) override {
    observer_ = std::move(observer);
  }
  // The argument can be ignored because there is one observer at most.
  void removeObserverForIncomingConfigUpdates(const QXEventConfigObserver*) override { observer_.reset(); }
  // Public so that a test can lock it and deliver a configuration itself, from whatever thread it
  // likes.
  std::weak_ptr<QXEventConfigObserver> observer_;
};

// The environment's lambdas capture this, so a Front has to stay at its address for as long as its
// rendering lives.
struct Front {
  // Without a configs function every identifier gets the default configuration.
  explicit Front(std::function<QXRenderingConfig(const std::optional<std::string>&)> configs = {}) {
    QXOrivaneEventRenderingEnvironment environment;
    environment.mainQueue = queue;
    environment.userDefaults = defaults;
    // Read when called, so a test changes the selection by assigning the member and then posting
    // the notification.
    environment.currentSelection = [this] { return selection; };
    // Returns the registration made with the center; the front gives it up in stop(), after which
    // the center counts no observers.
    environment.observeActivation = [this](std::function<void()> activated) {
      return center.addObserverForName("activated", [activated](const auto&) { activated(); });
    };
    environment.observeSelectionChange = [this](std::function<void()> changed) {
      return center.addObserverForName("selection changed", [changed](const auto&) { changed(); });
    };
    environment.frontmostIdentifier = [this] { return frontmost; };
    environment.configForIdentifier = configs ? configs : [](const std::optional<std::string>&) {
      return QXRenderingConfig::defaultRenderingConfig();
    };
    // An empty label stands for hiding the badge, so the list records both showing and hiding.
    environment.dockBadge = [this](const std::optional<std::string>& label) { badges.push_back(label); };
    environment.sink = [this](auto, auto, int, const std::string& line) { lines.push_back(line); };
    for (const auto kind : kAllKinds) {
      // The kind is captured by value, since the loop variable is gone by the time the maker runs.
      environment.makers[kind] = [this, kind](QXOrivaneEventRenderUnit::Selection selection) {
        return std::make_shared<RecordingUnit>(kind, std::move(selection), &journal);
      };
    }
    // The environment is moved from here, so everything in it must be set before this line.
    rendering = std::make_unique<QXOrivaneEventRendering>(std::move(environment));
    rendering->setEventService(service);
    // The tests never look at this object; a shared int is enough for a pointer that is not null.
    rendering->setScreenManager(std::make_shared<int>(0));
  }

  void render(std::uint8_t type) {
    // The type sits in byte 4 and the rest of the record is zero, which is enough for routing.
    QXEventStruct r{};
    r[4] = type;
    rendering->renderEvent(r.data());
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::foundation::UserDefaults> defaults =
      std::make_shared<platform::foundation::InMemoryUserDefaults>();
  std::shared_ptr<FakeConfigSource> service = std::make_shared<FakeConfigSource>();
  std::optional<std::string> frontmost;
  QXOrivaneEventRenderUnit::Selection selection;
  platform::foundation::NotificationCenter center;
  std::vector<Kind> journal;
  std::vector<std::string> lines;
  std::vector<std::optional<std::string>> badges;
  // Declared last and so destroyed first, while the journal, the lines and the notification center
  // that its units and callbacks use still exist.
  std::unique_ptr<QXOrivaneEventRendering> rendering;
};

TEST(QXOrivaneEventRendering, RecordsReachEveryEnabledUnitOfTheirTypeInOrder) {
  Front front;
  // A record sent before start() is refused with one log line and reaches no unit.
  front.render(1);
  ASSERT_EQ(front.lines.size(), 1u);
  EXPECT_NE(front.lines[0].find("renderingEngine must be setup before attempting to render"), std::string::npos);
  EXPECT_TRUE(front.journal.empty());
  front.rendering->start();
  // Drops whatever start() may have journaled, so the next expectation covers one record.
  front.journal.clear();

  front.render(1);
  EXPECT_EQ(front.journal, (std::vector{Kind::trackpadPan, Kind::pen}));
  front.journal.clear();
  // The debug cursor is off until asked for. Once enabled it appears between the pan and the pen
  // units, so the order is that of the routes and not of enabling.
  front.rendering->debugCursorUnit()->setDisabled(false);
  front.render(1);
  EXPECT_EQ(front.journal, (std::vector{Kind::trackpadPan, Kind::debugCursor, Kind::pen}));

  // The legacy units stay absent because the default configuration leaves them disabled. Type 24
  // reaches two units, pan before pinch.
  const std::pair<std::uint8_t, std::vector<Kind>> routes[] = {
      {44, {Kind::key}}, {45, {Kind::keyCombo}}, {42, {Kind::button}}, {27, {Kind::selection}},
      {41, {Kind::selection}}, {10, {Kind::mouse}}, {20, {Kind::mouse}}, {24, {Kind::trackpadPan, Kind::trackpadPinch}},
      {48, {Kind::trackpadRotation}}, {5, {Kind::pen}}, {23, {Kind::trackpadPan}},
  };
  for (const auto& [type, kinds] : routes) {
    front.journal.clear();
    front.render(type);
    EXPECT_EQ(front.journal, kinds) << int(type);
  }

  front.lines.clear();
  front.journal.clear();
  // Neither 46 nor 255 has a unit, and the first record of each type is reported with its own
  // line.
  front.render(46);
  front.render(255);
  EXPECT_TRUE(front.journal.empty());
  EXPECT_EQ(front.lines, (std::vector<std::string>{"No rendering units for [#0 Event type:46]",
                                                   "No rendering units for [#0 Event type:255]"}));

  // A flood of them writes no line per record.
  front.lines.clear();
  // Both types have had their line above, so a thousand more records may add one line at most.
  for (int i = 0; i < 1000; ++i) front.render(i % 2 == 0 ? 46 : 255);
  EXPECT_TRUE(front.journal.empty());
  EXPECT_LE(front.lines.size(), 1U);
}

// The makers are left empty, so the front has to supply its own units, and each type sent must
// find a route among them.
TEST(QXOrivaneEventRendering, EveryDeclaredTypeHasARouteWithoutMakers) {
  QXOrivaneEventRenderingEnvironment environment;
  environment.mainQueue = std::make_shared<platform::dispatch::ManualMainQueue>();
  environment.userDefaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
  // Declared before the front, so the sink can still write to it while the front is being
  // destroyed.
  std::vector<std::string> lines;
  environment.sink = [&](auto, auto, int, const std::string& line) { lines.push_back(line); };
  environment.configForIdentifier = [](const auto&) { return QXRenderingConfig::defaultRenderingConfig(); };
  QXOrivaneEventRendering rendering(std::move(environment));
  rendering.start();
  lines.clear();
  for (int type = 1; type <= 50; ++type) {
    // Type 46 has no route, as the test above shows; 43 and 47 are left out with it.
    if (type == 43 || type == 46 || type == 47) continue;
    QXEventStruct r{};
    r[4] = static_cast<std::uint8_t>(type);
    rendering.renderEvent(r.data());
  }
  // Units may log for reasons of their own, as there is no selection here; just the missing route
  // counts as a failure.
  for (const auto& line : lines) EXPECT_EQ(line.find("No rendering units"), std::string::npos) << line;
}

// Starts from the default configuration, so cases differ from it in the three gesture types and
// nothing else.
QXRenderingConfig configWith(QXGestureType pan, QXGestureType pinch, QXGestureType rotation) {
  auto config = QXRenderingConfig::defaultRenderingConfig();
  config.panConfig.type = pan;
  config.pinchConfig.type = pinch;
  config.rotationConfig.type = rotation;
  return config;
}

TEST(QXOrivaneEventRendering, ConfigurationEnablesOneUnitPerGestureAndCopiesTheTuning) {
  using G = QXGestureType;
  // A value that selects no pan unit: in the last case both the legacy and the trackpad pan stay
  // disabled, without an assertion.
  const auto unknown = static_cast<G>(3);
  const struct {
    QXRenderingConfig config;
    std::vector<Kind> enabled;
    // The space key type is valid for panning alone. Given to all three gestures it enables the
    // pan unit and fails one assertion each for pinch and rotation, which makes 2.
    std::size_t assertions;
  } cases[] = {
      {configWith(G::QXGestureTrackpadType, G::QXGestureTrackpadType, G::QXGestureTrackpadType),
       {Kind::trackpadPan, Kind::trackpadPinch, Kind::trackpadRotation}, 0},
      {configWith(G::QXGestureLegacyType, G::QXGestureLegacyType, G::QXGestureLegacyType),
       {Kind::legacyPan, Kind::legacyPinch, Kind::legacyRotation}, 0},
      {configWith(G::QXGestureSpaceKeyPanType, G::QXGestureSpaceKeyPanType, G::QXGestureSpaceKeyPanType),
       {Kind::spaceKeyPan}, 2},
      {configWith(unknown, G::QXGestureTrackpadType, G::QXGestureLegacyType),
       {Kind::trackpadPinch, Kind::legacyRotation}, 0},
  };
  const Kind gestures[] = {Kind::legacyPan,     Kind::legacyPinch,      Kind::legacyRotation, Kind::trackpadPan,
                           Kind::trackpadPinch, Kind::trackpadRotation, Kind::spaceKeyPan};
  for (const auto& c : cases) {
    Front front([&](const auto&) { return c.config; });
    front.rendering->start();
    for (const auto kind : gestures) {
      const bool on = std::find(c.enabled.begin(), c.enabled.end(), kind) != c.enabled.end();
      EXPECT_EQ(front.rendering->unit(kind)->is_disabled(), !on) << static_cast<int>(kind);
    }
    // These units do not depend on the gesture types and must stay enabled in each case. The debug
    // cursor is left out because it starts disabled.
    for (const auto kind : {Kind::pen, Kind::mouse, Kind::key, Kind::keyCombo, Kind::button, Kind::selection}) {
      EXPECT_FALSE(front.rendering->unit(kind)->is_disabled());
    }
    // Comparing find with 0 counts the lines that begin with this text, not those that merely
    // contain it.
    EXPECT_EQ(std::count_if(front.lines.begin(), front.lines.end(),
                            [](const std::string& l) { return l.find("Assertion failure: false") == 0; }),
              static_cast<std::ptrdiff_t>(c.assertions));
  }

  // The fields get values that differ from one another, so a value copied to the wrong place would
  // show.
  auto tuned = QXRenderingConfig::defaultRenderingConfig();
  tuned.pinchConfig.frameRate = 30;
  tuned.pinchConfig.multiplier = 2.5;
  tuned.pinchConfig.legacyModifierKey = 0x100000;
  tuned.panConfig.frameRate = 60;
  tuned.panConfig.multiplier = 1.5;
  tuned.panConfig.silentPanBegin = true;
  tuned.panConfig.disableBeginEndGestureEvents = true;
  tuned.rotationConfig.threshold = 7;
  tuned.penConfig.clockRate = 120;
  Front front([&](const auto&) { return tuned; });
  front.rendering->start();
  const auto& pinch = front.rendering->unit(Kind::trackpadPinch)->tuning();
  EXPECT_EQ(pinch.frameRate, 30.0);
  EXPECT_EQ(pinch.multiplier, 2.5);
  // Tuning also reaches units that are disabled. Under this configuration the trackpad pinch is
  // the active one, yet the legacy unit gets the multiplier and the modifier key too.
  const auto& legacyPinch = front.rendering->unit(Kind::legacyPinch)->tuning();
  EXPECT_EQ(legacyPinch.multiplier, 2.5);
  EXPECT_EQ(legacyPinch.modifierKey, 0x100000u);
  const auto& pan = front.rendering->unit(Kind::trackpadPan)->tuning();
  EXPECT_EQ(pan.frameRate, 60.0);
  EXPECT_EQ(pan.multiplier, 1.5);
  EXPECT_TRUE(pan.silentPanBegin);
  // Left at its default, between two flags that were set, to show that the flags are copied one by
  // one.
  EXPECT_FALSE(pan.disableMomentumScrolling);
  EXPECT_TRUE(pan.disableBeginEndGestureEvents);
  EXPECT_EQ(front.rendering->unit(Kind::legacyRotation)->tuning().threshold, 7u);
  EXPECT_EQ(front.rendering->unit(Kind::pen)->tuning().clockRate, 120);
}

TEST(QXOrivaneEventRendering, RotationsAbsenceIsSaidOnceWhenAProfileFirstAsksForIt) {
  using G = QXGestureType;
  std::optional<std::string> asking;
  Front front([&](const std::optional<std::string>& id) {
    return configWith(G::QXGestureTrackpadType, G::QXGestureTrackpadType,
                      id == asking ? G::QXGestureTrackpadType : G::QXGestureLegacyType);
  });
  // Counts lines equal to the whole text, so a changed wording would also read as zero.
  const auto said = [&] {
    return std::count(front.lines.begin(), front.lines.end(),
                      "Trackpad rotation has no X11 form: rotation gestures post nothing where a profile asks for it");
  };
  // Must be set before start(): while it is empty it equals the empty frontmost identifier, and
  // the default profile itself would ask for trackpad rotation.
  asking = "org.krita";
  front.rendering->start();
  EXPECT_EQ(said(), 0) << "the default profile turns by the legacy unit";
  // The sequence is a profile that asks, one that does not, and the first again. The return to the
  // first must not repeat the line.
  for (const char* app : {"org.krita", "org.gimp", "org.krita"}) {
    front.frontmost = app;
    front.rendering->applicationDidActivate();
  }
  // The asking profile is active again here, and rotation records must not add the line either.
  for (int i = 0; i < 3; ++i) front.render(48);
  EXPECT_EQ(said(), 1);
}

TEST(QXOrivaneEventRendering, LegacyModeHoldsOverActivationsAndBothFlagsAreStored) {
  Front front([](const std::optional<std::string>& id) {
    return id == "krita" ? configWith(QXGestureType::QXGestureSpaceKeyPanType, QXGestureType::QXGestureTrackpadType,
                                      QXGestureType::QXGestureTrackpadType)
                         : QXRenderingConfig::defaultRenderingConfig();
  });
  front.rendering->start();
  front.frontmost = "krita";
  front.rendering->applicationDidActivate();
  // Shows that the profile works without legacy mode, so the later change can be put down to that
  // mode.
  EXPECT_FALSE(front.rendering->unit(Kind::spaceKeyPan)->is_disabled());

  front.rendering->setLegacyMode(true);
  EXPECT_TRUE(front.defaults->boolForKey(QXOrivaneEventRendering::kLegacyModeKey));
  // Activating the same application looks its profile up again; legacy mode has to win over the
  // space key pan it asks for.
  front.rendering->applicationDidActivate();
  EXPECT_TRUE(front.rendering->unit(Kind::spaceKeyPan)->is_disabled());
  EXPECT_FALSE(front.rendering->unit(Kind::legacyPan)->is_disabled());

  // The legacy configuration carries a debug label: shown once the flag is on, hidden when off.
  front.rendering->setShowDebugDockLabel(true);
  front.rendering->setShowDebugDockLabel(false);
  // Exactly two entries: switching to legacy mode while the label flag was off set no badge.
  EXPECT_EQ(front.badges, (std::vector<std::optional<std::string>>{"Legacy", std::nullopt}));

  // A new front reads both flags back.
  QXOrivaneEventRenderingEnvironment environment;
  environment.userDefaults = front.defaults;
  environment.mainQueue = front.queue;
  // The flag is read on construction, from the defaults object shared with the first front;
  // start() is not needed.
  EXPECT_TRUE(QXOrivaneEventRendering(environment).legacyMode());
}

TEST(QXOrivaneEventRendering, ActivationsAndSelectionChangesReachTheFrontOnlyWhileItRuns) {
  Front front([](const std::optional<std::string>& id) {
    return id == "krita" ? configWith(QXGestureType::QXGestureSpaceKeyPanType, QXGestureType::QXGestureTrackpadType,
                                      QXGestureType::QXGestureTrackpadType)
                         : QXRenderingConfig::defaultRenderingConfig();
  });
  front.center.postNotificationName("activated");  // before start: nobody listens yet
  front.rendering->start();
  front.frontmost = "krita";
  front.center.postNotificationName("activated");
  EXPECT_FALSE(front.rendering->unit(Kind::spaceKeyPan)->is_disabled());

  // Assigned before posting because the notification carries no selection; the front fetches it
  // through its callback.
  front.selection = std::make_shared<screen_manager_ui::QXScreenSelection>();
  front.center.postNotificationName("selection changed");
  // Disabled units get the new selection too, so they hold the right one when a later
  // configuration enables them.
  for (const auto kind : kAllKinds) EXPECT_EQ(front.rendering->unit(kind)->screenSelection(), front.selection);

  front.rendering->stop();
  EXPECT_EQ(front.center.observerCount(), 0u);
  // With no frontmost identifier the default configuration would apply and disable the space key
  // pan. That the unit stays enabled shows the notification was not heard.
  front.frontmost.reset();
  front.center.postNotificationName("activated");
  EXPECT_FALSE(front.rendering->unit(Kind::spaceKeyPan)->is_disabled()) << "a stopped front keeps its units";
}

TEST(QXOrivaneEventRendering, ChannelConfigurationIsAppliedOnTheMainQueueToEnabledUnits) {
  Front front;
  front.rendering->start();
  // The source holds its observer weakly, so it is locked here and kept alive across the thread's
  // call.
  auto observer = front.service->observer_.lock();
  ASSERT_TRUE(observer);
  // The update arrives on another thread. Joining it first makes the next check certain: the
  // update was delivered, but its effect still waits in the queue.
  std::thread receiver([&] { observer->eventServiceDidUpdateConfig({.relativeMouse = true}); });
  receiver.join();
  EXPECT_FALSE(front.rendering->unit(Kind::mouse)->mouseIsRelative());
  // The change takes effect here, on the thread that drains the queue, and not on the receiving
  // one.
  front.queue->drain();
  EXPECT_TRUE(front.rendering->unit(Kind::mouse)->mouseIsRelative());
  EXPECT_TRUE(front.rendering->unit(Kind::pen)->mouseIsRelative());
  // A unit disabled at that moment keeps its value.
  EXPECT_FALSE(front.rendering->unit(Kind::legacyPan)->mouseIsRelative());
}

TEST(QXOrivaneEventRendering, StartAndStopReportMissingPieces) {
  Front front;
  // Takes away the service the fixture had set, so that start() finds none.
  front.rendering->setEventService(nullptr);
  front.rendering->stop();
  front.rendering->start();
  // A missing service is logged but does not keep the front from starting.
  EXPECT_TRUE(front.rendering->started());
  front.rendering->stop();
  EXPECT_FALSE(front.rendering->started());
  ASSERT_GE(front.lines.size(), 2u);
  // stop() was called before start(), so its complaint comes first in the log.
  EXPECT_EQ(front.lines[0], "it was never started. Bail out");
  EXPECT_NE(front.lines[1].find("eventService is nil"), std::string::npos);
}

}  // namespace
}  // namespace app::event_rendering
