/*
 * Runs a server and a client preferences service over recording links and checks what each stores,
 * sends, logs and tells its observers. A setter stores locally first and then sends a command if
 * the key's filter and the connection allow it. Incoming commands take effect only when the shared
 * manual queue is drained, so a test receives or delivers, drains, and then reads. Connecting
 * makes the server send its whole container as an init command, which tests discard with takeSent
 * when they want to count later commands.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/libs/Preferences/qx_preferences_service.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "framework/Foundation/qx_json_serialization.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::preferences {
namespace {

using framework::networking::connectivity::QXService;
using peer_service_testing::RecordingLink;
using sorvik_utils::json::Object;
using sorvik_utils::json::Value;

Value parsed(const std::string& text) { return framework::foundation::JSONObjectWithText(text).value(); }

// One side: its defaults, link, log lines and service.
struct Side {
  // Members are initialised in declaration order, so link, defaults and lines exist before the
  // service that uses them. The log callback captures this, so a Side has to stay where it was
  // built.
  Side(std::int64_t role, const std::shared_ptr<platform::dispatch::ManualMainQueue>& queue)
      : defaults(std::make_shared<platform::foundation::InMemoryUserDefaults>()),
        service(QXService::serviceWithChannel<QXPreferencesService>(
            link.channel(), role,
            QXUserDefaultsServiceDependencies{defaults, queue,
                                              [this](auto, auto, auto, const std::string& line) { lines.push_back(line); }})) {}

  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  RecordingLink link;
  std::shared_ptr<platform::foundation::InMemoryUserDefaults> defaults;
  std::vector<std::string> lines;
  std::shared_ptr<QXPreferencesService> service;
};

class UserDefaultsServiceTest : public ::testing::Test {
 protected:
  // Declared before the two sides because their initialisers take it. Both share it, so one drain
  // applies the pending work of either side.
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  Side server{QXService::kServerRole, queue};
  Side client{QXService::kClientRole, queue};
};

TEST_F(UserDefaultsServiceTest, TheFilterKeepsEachRolesOwnKeysLocal) {
  struct Row {
    Side* side;
    const char* key;
    bool sent;
  };
  server.link.connect();
  client.link.connect();
  // Drops the init command sent on connect, so that each row below counts only its own set. The
  // client's connect leaves nothing to drop.
  server.link.takeSent();
  // The same key is local on one side and sent by the other: serverButton3Shortcut stays with the
  // server and clientToken with the client. A key owned by neither, such as handedness, is sent.
  const Row rows[] = {{&server, "serverButton3Shortcut", false}, {&client, "serverButton3Shortcut", true},
                      {&client, "clientToken", false},           {&server, "clientToken", true},
                      {&server, "handedness", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    row.side->lines.clear();
    row.side->service->setInteger(2, row.key);
    // The value is stored in both cases; the filter decides only whether it travels.
    EXPECT_EQ(row.side->service->integerForKey(row.key), 2);
    const auto sent = row.side->link.takeSent();
    if (row.sent) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].type, kQXPrefsSetCommand);
      EXPECT_EQ(sent[0].json(), Value(Object{{row.key, Value(2)}}));
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(row.side->logged(std::string("will not sync key: ") + row.key));
    }
  }
  // The init command is not filtered.
  server.link.disconnect();
  // Reconnecting sends the full container, so serverButton3Shortcut is in it although its own set
  // was held back above.
  server.link.connect();
  const auto init = server.link.takeSent();
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].type, kQXPrefsInitCommand);
  EXPECT_EQ(init[0].json(), parsed(R"({"serverButton3Shortcut":2,"clientToken":2,"handedness":2})"));
}

// Setting nil keeps the key and stores a placeholder object under it, {"nu":"ll"}. Typed reads
// turn that back into nothing, while the raw dictionary still shows it, so a nil can be told from
// a key that was never set.
TEST_F(UserDefaultsServiceTest, NilTravelsAsThePlaceholderAndReadsAsNothing) {
  server.link.connect();
  server.link.takeSent();
  server.service->setObject(std::nullopt, "button2Title");
  EXPECT_EQ(server.service->objectForKey("button2Title"), std::nullopt);
  EXPECT_EQ(server.service->dictionaryRepresentation().at("button2Title"), null_placeholder());
  const auto stored = server.defaults->dictionaryForKey("QXPreferencesService");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->contains("button2Title"));

  // Gives the client a real title first, so that the delivered placeholder has something to
  // overwrite.
  client.service->setObject(Value("Erase"), "button2Title");
  server.link.deliverTo(client.link);
  queue->drain();
  EXPECT_EQ(client.service->dictionaryRepresentation().at("button2Title"), parsed(R"({"nu":"ll"})"));
  EXPECT_EQ(client.service->buttonTitle(2), std::nullopt);
}

// The value stays in the client's own container and can be read there, but a client's connect
// sends no command. Only a set made while connected reaches the other side.
TEST_F(UserDefaultsServiceTest, AClientsSetWhileDisconnectedIsNeverSent) {
  client.service->setBool(true, "button1Enabled");
  EXPECT_TRUE(client.logged("Not connected, will send on connect"));
  client.link.connect();
  EXPECT_TRUE(client.link.takeSent().empty());
  EXPECT_TRUE(client.service->buttonEnabled(1));
}

TEST_F(UserDefaultsServiceTest, InitReplacesTheClientsContainerAndNotifiesEveryChangedKey) {
  // Three cases for the comparison: handedness is 1 on both sides and must not be reported,
  // numPenButtons exists only at the client and must vanish, and preferredPenModel exists only at
  // the server and must appear.
  client.service->setInteger(1, "handedness");
  client.service->setInteger(5, "numPenButtons");
  server.service->setInteger(1, "handedness");
  server.service->setObject(Value("Pro"), "preferredPenModel");
  std::vector<std::string> told;
  std::vector<runtime_system::QXKeyValueObservation> observations;
  for (const char* key : {"handedness", "numPenButtons", "preferredPenModel"}) {
    observations.push_back(client.service->observeValueForKey(key, [&](const std::string& k) { told.push_back(k); }));
  }
  // Clears what the setup logged, so the lines checked below come from the init exchange.
  client.lines.clear();
  server.link.connect();
  server.link.deliverTo(client.link);
  EXPECT_TRUE(told.empty());  // applied on the main queue
  queue->drain();
  EXPECT_EQ(told, (std::vector<std::string>{"numPenButtons", "preferredPenModel"}));
  EXPECT_EQ(client.service->dictionaryRepresentation(), server.service->dictionaryRepresentation());
  // A key that the init command did not contain is gone, and its getter falls back to 0 instead of
  // keeping 5.
  EXPECT_EQ(client.service->numPenButtons(), 0u);
  EXPECT_EQ(client.service->preferredPenModel(), "Pro");
  EXPECT_TRUE(client.logged("Pref: numPenButtons was:`5` is now: `(null)`"));
  EXPECT_TRUE(client.logged("Received init preferences"));
}

TEST_F(UserDefaultsServiceTest, InitAtAServerAndUndecodableInitChangeNothing) {
  server.service->setInteger(1, "handedness");
  // Only a client accepts init. The server keeps 1, ignores the 2 in the payload and logs its own
  // role number.
  server.link.receive(kQXPrefsInitCommand, R"({"handedness":2})");
  queue->drain();
  EXPECT_EQ(server.service->handedness(), 1u);
  EXPECT_TRUE(server.logged("Init command can only be received by a client. My role is 1"));

  client.service->setInteger(1, "handedness");
  // Text that is not JSON and JSON that is not an object are both dropped whole, so the client's
  // container is not emptied by a bad payload.
  for (const char* payload : {"{not json", "[1,2]", ""}) {
    client.link.receive(kQXPrefsInitCommand, payload);
    queue->drain();
    EXPECT_EQ(client.service->handedness(), 1u) << payload;
  }
}

TEST_F(UserDefaultsServiceTest, ATwoMemberSetIsOneTransaction) {
  std::vector<std::pair<std::string, bool>> seen;
  // Each observer reads the other button's value. If members were stored and announced one at a
  // time, the first observer would see false for button 1.
  auto first = client.service->observeValueForKey("button0Enabled", [&](const std::string& key) {
    seen.emplace_back(key, client.service->buttonEnabled(1));
  });
  auto second = client.service->observeValueForKey("button1Enabled", [&](const std::string& key) {
    seen.emplace_back(key, client.service->buttonEnabled(0));
  });
  client.link.receive(kQXPrefsSetCommand, R"({"button0Enabled":true,"button1Enabled":true})");
  queue->drain();
  // Each observer is told after both members are stored.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"button0Enabled", true}, {"button1Enabled", true}}));
  EXPECT_TRUE(client.link.takeSent().empty());

  // The remove command carries an array of keys, not an object. Keys outside the array keep their
  // values.
  client.link.receive(kQXPrefsRemoveCommand, R"(["button0Enabled"])");
  queue->drain();
  EXPECT_FALSE(client.service->buttonEnabled(0));
  EXPECT_TRUE(client.service->buttonEnabled(1));
}

// A remove is attempted without a connection, and the refusal is logged with the payload. Once
// connected, the set and the remove go out as two commands in call order.
TEST_F(UserDefaultsServiceTest, RemoveIsSentEvenWhileDisconnectedAndRefusalsAreLogged) {
  server.service->setInteger(3, "handedness");
  server.lines.clear();
  server.service->removeObjectForKey("handedness");
  EXPECT_TRUE(server.logged("failed to send remove command : [\"handedness\"]"));
  server.link.connect();
  server.link.takeSent();
  server.service->setInteger(3, "handedness");
  server.service->removeObjectForKey("handedness");
  const auto sent = server.link.takeSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].type, kQXPrefsRemoveCommand);
  EXPECT_EQ(sent[1].json(), parsed(R"(["handedness"])"));
}

// The service returns the same shortcut object for a key and reloads it from the stored form on
// each call. A pointer kept from an earlier call therefore changes too, which is why code 12 is
// checked before 13 is stored.
TEST_F(UserDefaultsServiceTest, APlistableObjectIsOneObjectReloadedPerCall) {
  EXPECT_EQ(server.service->serverButtonShortcut(3), nullptr);
  server.service->setPlistableObject(QXKeyboardShortcut(QXKeyCombo{kQXCommandKeyMask, 12}), "serverButton3Shortcut");
  const auto first = server.service->serverButtonShortcut(3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->keyCombo().keyCode, 12);
  server.service->setObject(parsed(R"({"v":1,"keyCode":13,"flags":0})"), "serverButton3Shortcut");
  const auto second = server.service->serverButtonShortcut(3);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->keyCombo().keyCode, 13);
  server.service->removeObjectForKey("serverButton3Shortcut");
  // Without a stored form the result is null, even though an object had been handed out for this
  // key before.
  EXPECT_EQ(server.service->serverButtonShortcut(3), nullptr);
  EXPECT_EQ(server.service->serverButtonShortcut(8), nullptr);
}

TEST_F(UserDefaultsServiceTest, TypedRecordsAndSelectorKeys) {
  // A rectangle is stored as its text form, so it can travel as plain JSON and is parsed again on
  // reading. A missing size reads as zero.
  server.service->setRect({{1, 2}, {3, 4}}, "frame");
  EXPECT_EQ(server.service->objectForKey("frame"), Value("{{1, 2}, {3, 4}}"));
  EXPECT_EQ(server.service->rectForKey("frame").size.height, 4);
  EXPECT_EQ(server.service->sizeForKey("missing").width, 0);
  server.service->setDouble(0.5, "ratio");
  EXPECT_EQ(server.service->floatForKey("ratio"), 0.5f);
  // Reading 0.5 as an integer drops the fraction and gives 0.
  EXPECT_EQ(server.service->integerForKey("ratio"), 0);

  // A setter selector loses its "set" prefix and colon and gets a lower-case first letter, so
  // setButton0Enabled: becomes button0Enabled. The last row guards a getter that merely begins
  // with "set": settings stays whole.
  const std::pair<const char*, const char*> selectors[] = {
      {"handedness", "handedness"}, {"setHandedness:", "handedness"}, {"setButton0Enabled:", "button0Enabled"},
      {"button0Enabled", "button0Enabled"}, {"settings", "settings"}};
  for (const auto& [selector, key] : selectors) EXPECT_EQ(key_for_selector(selector), key) << selector;
}

}  // namespace
}  // namespace app::preferences
