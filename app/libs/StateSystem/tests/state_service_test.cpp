/*
 * Two state services run in one process, one as server and one as client, each on its own
 * recording link. The links are not joined: a test takes what the vendor sent and hands payloads
 * to the mirror's link itself. A changed fact raises a key notice, and the vendor answers with one
 * delayed message that carries values under "u" and removed names under "r". Time moves when a
 * test advances the shared queue, so a sync has to be waited for with syncAfterDelay. Both
 * services write their log lines into one list, which the tests search.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/libs/StateSystem/qx_state_service.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "framework/Foundation/qx_json_serialization.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::state_system {
namespace {

using framework::networking::connectivity::QXService;
using peer_service_testing::RecordingLink;
using sorvik_utils::json::Value;

Value sync_json(const std::string& text) { return framework::foundation::JSONObjectWithText(text).value(); }

// Registered during static initialisation, so the name is already known when a test receives a
// payload that mentions it.
const QXStateProtocol& kTabletFacts = QXRegisterStateProtocol({"QXTabletFactsProtocol", {"battery", "label"}});

// A state with two settable facts.
class QXTabletFacts final : public QXVendableState {
 public:
  // The adopted names are a parameter so that a test can build a state with the same getters that
  // does not conform to the tablet protocol.
  explicit QXTabletFacts(std::vector<std::string> adopted = {"QXTabletFactsProtocol"})
      : QXVendableState("QXTabletFacts", std::move(adopted)) {
    for (const auto& name : kTabletFacts.properties) {
      // The getter reads the map at the moment it is asked, and none means the fact is absent. The
      // name is captured by copy because the getter is called long after the loop has ended.
      declareVendedGetter(name, [this, name]() -> std::optional<Value> {
        std::lock_guard held(lock_);
        const auto found = values_.find(name);
        if (found == values_.end()) return std::nullopt;
        return found->second;
      });
    }
  }
  // Passing none erases the fact, which is how a test produces a removal; a notice follows in both
  // cases, even when the value is the same as before.
  void set(const std::string& name, std::optional<Value> value) {
    {
      std::lock_guard held(lock_);
      if (value) {
        values_[name] = *value;
      } else {
        values_.erase(name);
      }
    }
    // Sent after the inner block has released the lock: an observer that reads the value back on
    // this thread goes through the getter, which takes the same non-recursive mutex.
    didChangeValueForKey(name);
  }

 private:
  std::mutex lock_;
  std::map<std::string, Value> values_;
};

class StateServiceTest : public ::testing::Test {
 protected:
  StateServiceTest() {
    // Keeps the text alone and drops the other three arguments, so these tests cannot tell log
    // levels apart.
    const auto sink = [this](auto, auto, auto, const std::string& line) { lines.push_back(line); };
    // Both services get the same queue, so a single advance moves the timers of vendor and mirror
    // together.
    vendor = QXService::serverServiceWithChannel<QXStateService>(vendorLink.channel(), QXStateServiceDependencies{queue, sink});
    mirror = QXService::clientServiceWithChannel<QXStateService>(mirrorLink.channel(), QXStateServiceDependencies{queue, sink});
  }

  // What the next synchronisation sends.
  std::vector<Value> syncAfterDelay() {
    // Advancing by exactly the delay is enough to make a pending sync due. The messages are then
    // taken off the link, so a second call returns just what was sent since the first.
    queue->advance(kQXStateSyncDelay);
    std::vector<Value> sent;
    for (const auto& message : vendorLink.takeSent()) {
      EXPECT_EQ(message.type, kQXStateSyncMessage);
      sent.push_back(message.json().value());
    }
    return sent;
  }
  // Matches part of a line, and the list is not cleared within a test, so a hit may stem from any
  // earlier step.
  bool logged(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != std::string::npos; });
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  RecordingLink vendorLink;
  RecordingLink mirrorLink;
  std::shared_ptr<QXStateService> vendor;
  std::shared_ptr<QXStateService> mirror;
  std::shared_ptr<QXTabletFacts> facts = std::make_shared<QXTabletFacts>();
  std::vector<std::string> lines;
};

TEST_F(StateServiceTest, TheFirstSyncSendsEveryPresentFactUnderUpdatesOnly) {
  mirrorLink.connect();
  queue->advance(kQXStateSyncDelay);
  EXPECT_TRUE(mirrorLink.takeSent().empty());  // nothing vended

  // "label" is left unset on purpose: its getter answers none, and the expected payload leaves it
  // out instead of sending null.
  facts->set("battery", Value(50));
  ASSERT_TRUE(vendor->vendState(facts));
  vendorLink.connect();
  EXPECT_EQ(syncAfterDelay(), std::vector<Value>{sync_json(R"({"u":{"QXTabletFactsProtocol":{"battery":50}}})")});

  // Changed and changed back within the delay: nothing to send.
  facts->set("battery", Value(60));
  // Two notices are raised, but 50 is what the mirror side was last sent, so the sync finds no
  // difference and sends no message at all.
  facts->set("battery", Value(50));
  EXPECT_TRUE(syncAfterDelay().empty());
}

TEST_F(StateServiceTest, ChangesAndRemovalsReachTheMirror) {
  vendorLink.connect();
  mirrorLink.connect();
  facts->set("battery", Value(50));
  vendor->vendState(facts);
  // Uses up the first full message, so that the syncs below carry differences only.
  syncAfterDelay();

  facts->set("label", Value("Pro"));
  const auto change = syncAfterDelay();
  // The unchanged battery is not repeated. Unlike the first message, a difference holds both keys,
  // even when one of them is empty.
  EXPECT_EQ(change, std::vector<Value>{sync_json(R"({"u":{"QXTabletFactsProtocol":{"label":"Pro"}},"r":{}})")});

  facts->set("battery", std::nullopt);
  const auto removal = syncAfterDelay();
  // A removal lists the property's name in an array, as there is no value left to send.
  EXPECT_EQ(removal, std::vector<Value>{sync_json(R"({"u":{},"r":{"QXTabletFactsProtocol":["battery"]}})")});

  const auto remote = mirror->remoteStateForProtocol(kTabletFacts);
  std::vector<std::string> told;
  // Both observers read the fact back during the notice, so the recorded words show whether it
  // came before or after the stored value changed.
  auto before = remote->observeWillChangeValueForKey("battery", [&](const std::string&) {
    told.push_back("will " + (remote->valueForProperty("battery") ? std::string("set") : "unset"));
  });
  auto after = remote->observeValueForKey("battery", [&](const std::string&) {
    told.push_back("did " + (remote->valueForProperty("battery") ? std::string("set") : "unset"));
  });
  // Stands in for the vendor's first message, which was discarded above; the removal needs a
  // battery value to remove.
  mirrorLink.receive(kQXStateSyncMessage, R"({"u":{"QXTabletFactsProtocol":{"battery":50}}})");
  for (const auto& message : change) mirrorLink.receive(kQXStateSyncMessage, *framework::foundation::dataWithJSONObject(message));
  EXPECT_EQ(remote->valueForProperty("label"), Value("Pro"));
  for (const auto& message : removal) mirrorLink.receive(kQXStateSyncMessage, *framework::foundation::dataWithJSONObject(message));
  EXPECT_EQ(remote->valueForProperty("battery"), std::nullopt);
  // Battery goes from none to 50 and back to none, giving two pairs. The "label" message adds
  // nothing, because the observers are bound to one key.
  EXPECT_EQ(told, (std::vector<std::string>{"will unset", "did set", "will set", "did unset"}));

  // A null update removes too; a fact never sent reads as none yet is answered.
  mirrorLink.receive(kQXStateSyncMessage, R"({"u":{"QXTabletFactsProtocol":{"label":null}}})");
  EXPECT_EQ(remote->valueForProperty("label"), std::nullopt);
  // The answer follows the protocol's property list and not the stored values: "label" is listed
  // though just removed, "colour" is not listed.
  EXPECT_TRUE(remote->respondsToProperty("label"));
  EXPECT_FALSE(remote->respondsToProperty("colour"));
}

TEST_F(StateServiceTest, ChangesWhileDisconnectedWaitForTheNextConnect) {
  vendorLink.connect();
  facts->set("battery", Value(50));
  vendor->vendState(facts);
  syncAfterDelay();
  vendorLink.disconnect();
  facts->set("battery", Value(40));
  // The sync still comes due while the link is down, but it is skipped with a log line.
  EXPECT_TRUE(syncAfterDelay().empty());
  EXPECT_TRUE(logged("channel not connected, skip sync"));
  vendorLink.connect();
  // Connecting again starts with a full message, recognisable by the missing "r", built from the
  // current value 40 rather than from a stored difference.
  EXPECT_EQ(syncAfterDelay(), std::vector<Value>{sync_json(R"({"u":{"QXTabletFactsProtocol":{"battery":40}}})")});
}

TEST_F(StateServiceTest, VendingRefusalsAndDuplicates) {
  vendorLink.connect();
  facts->set("battery", Value(1));
  EXPECT_TRUE(vendor->vendState(facts));
  auto second = std::make_shared<QXTabletFacts>();
  second->set("battery", Value(2));
  // A second state for a protocol already vended also answers true, yet the first one stays in
  // place: the sync below sends 1, not 2.
  EXPECT_TRUE(vendor->vendState(second));
  EXPECT_TRUE(logged("state(QXTabletFactsProtocol) exists already"));
  EXPECT_EQ(syncAfterDelay(), std::vector<Value>{sync_json(R"({"u":{"QXTabletFactsProtocol":{"battery":1}}})")});
  second->set("battery", Value(3));  // not watched
  EXPECT_TRUE(syncAfterDelay().empty());

  // It has the battery and label getters but adopts another name, so conformance is decided by the
  // adopted names and not by the getters.
  auto stranger = std::make_shared<QXTabletFacts>(std::vector<std::string>{"QXOtherProtocol"});
  EXPECT_FALSE(vendor->vendState(stranger, &kTabletFacts));
  EXPECT_TRUE(logged("QXTabletFacts doesnt conform to protocol: QXTabletFactsProtocol"));
}

TEST_F(StateServiceTest, AnUnknownProtocolIsAssertedAndDropped) {
  mirrorLink.receive(kQXStateSyncMessage, R"({"u":{"QXNoSuchProtocol":{"a":1},"QXTabletFactsProtocol":{"battery":3}}})");
  EXPECT_TRUE(logged("Failure to load protocol: QXNoSuchProtocol"));
  // The unknown entry costs only itself; the known protocol in the same payload is still applied.
  EXPECT_EQ(mirror->remoteStateForProtocol(kTabletFacts)->valueForProperty("battery"), Value(3));
  // Other types and undecodable payloads change nothing.
  mirrorLink.receive(2, R"({"u":{"QXTabletFactsProtocol":{"battery":4}}})");
  // The text ends after the colon, so it cannot be parsed.
  mirrorLink.receive(kQXStateSyncMessage, "{\"u\":");
  // Still 3: a 4 here would mean that a message of another type had been applied.
  EXPECT_EQ(mirror->remoteStateForProtocol(kTabletFacts)->valueForProperty("battery"), Value(3));
}

}  // namespace
}  // namespace app::state_system
