// The shop button over a real in-memory tree, its changes brought by the real observation hub and
// the items marked seen by the framework's own warehouse: the drawn bag is badged while the record
// names new items, pressed while held, and plain again once the click has marked them seen.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"
#include "app/libs/SharedUI/Store/tessa_store_button.h"
#include "app/libs/SharedUI/Store/tessa_store_controller.h"
#include "app/libs/StateSync/state_sync_observation.h"
#include "app/libs/StateSync/state_sync_observer.h"

namespace app::shared_ui::store {
namespace {

using namespace std::chrono_literals;

class Root final : public state_sync::StateSyncRoot {
 public:
  explicit Root(sorvik_runtime_handle* state) : state_(state) {}
  sorvik_runtime_handle* currentState() const override { return state_; }

 private:
  sorvik_runtime_handle* state_;
};

class StoreButtonTest : public runtime_system::tree_test::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    hub = state_sync::StateSyncObservation::create({queue, [](std::chrono::microseconds) { return false; }});
    hub->registerRoot(std::make_shared<Root>(store()), "Test");
    hub->start();
  }

  // Runs the main queue until the button shows `name` (the hub delivers from its own thread).
  bool showsWithin(const TessaStoreButton& button, const std::string& name) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (button.imageName() != name && std::chrono::steady_clock::now() < until) {
      queue->drain();
      std::this_thread::sleep_for(5ms);
    }
    return button.imageName() == name;
  }

  static bool badgeDrawn(TessaStoreButton& button) {
    const QColor c = button.grab().toImage().pixelColor(27, 4);
    return c.alpha() > 200 && c.red() > 200 && c.green() < 60;
  }

  std::shared_ptr<state_sync::StateSyncObservation> hub;
};

TEST_F(StoreButtonTest, TheBadgeShowsWhileThereAreNewItemsAndGoesOnceSeen) {
  setJSON(std::string(kNewItemsInfoKeyPath), R"({"default_url":"https://a.example/"})");
  std::vector<std::string> opened;
  TessaStoreEnvironment shop;
  shop.state = [this] { return store(); };
  shop.openURL = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  shop.log = log.sink();
  TessaStoreController controller(shop);
  TessaStoreButton button(nullptr, {[this] { return store(); }, hub, [&] { controller.onAction(); }});
  button.show();
  EXPECT_EQ(button.imageName(), "StoreBagDark");
  EXPECT_FALSE(badgeDrawn(button));

  setJSON(std::string(kNewItemsInfoKeyPath),
          R"({"new_items_timestamp":"2026-12-01T10:00:00Z","new_items_url":"https://a.example/new","default_url":"https://a.example/"})");
  ASSERT_TRUE(showsWithin(button, "StoreBagDarkBadged")) << button.imageName();
  EXPECT_TRUE(badgeDrawn(button));

  // Held and let go outside: pressed while held, nothing opens.
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(16, 16));
  EXPECT_TRUE(button.isMouseDown());
  EXPECT_EQ(button.imageName(), "StoreBagDarkBadgedPressed");
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(80, 80));
  EXPECT_EQ(button.imageName(), "StoreBagDarkBadged");
  EXPECT_TRUE(opened.empty());

  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(16, 16));
  EXPECT_EQ(opened, std::vector<std::string>{"https://a.example/new"});
  ASSERT_TRUE(showsWithin(button, "StoreBagDark")) << "the warehouse cleared the new items' address";
  EXPECT_FALSE(badgeDrawn(button));
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(16, 16));
  EXPECT_EQ(opened.back(), "https://a.example/") << "later clicks open the shop itself";
}

}  // namespace
}  // namespace app::shared_ui::store
