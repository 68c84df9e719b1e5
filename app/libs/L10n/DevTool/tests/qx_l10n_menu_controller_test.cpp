/*
 * Drives the menu controller through its public actions and checks what comes out: stored
 * defaults, item titles and visibility, alerts and relaunch requests. Lambdas stand in for the
 * dialog, the alert and the relaunch and write into fixture members. Relaunches wait on the manual
 * queue, so a test has to advance it before it sees one. Settings a title or check mark depends on
 * are written before make() builds the controller.
 */
#include "app/libs/L10n/DevTool/ServerL10nMenu/qx_l10n_menu_controller.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include <fstream>

#include "app/libs/Event/tests/loopback_channel_pair.h"
#include "app/libs/L10n/Foundation/qx_l10n.h"
#include "app/libs/L10n/Foundation/tests/l10n_test_support.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::libs::l10n {
namespace {

using namespace std::chrono_literals;

// A module over a resources folder of three localisations, a manual main queue, a scripted
// open dialog and recorded relaunches and alerts.
class L10nMenuTest : public ::testing::Test {
 protected:
  // Widgets need a QApplication, and a process may hold just one, so an existing instance is
  // reused. Qt keeps references to argc and argv, which is why they are static and outlive this
  // function.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "l10n_menu_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }
  // The folders are made as ja, de, fr, out of alphabetical order, so the title test shows that
  // the menu sorts them. The configuration is finished before install(), since a module takes its
  // configuration by value.
  L10nMenuTest() {
    for (const char* code : {"ja", "de", "fr"}) {
      const auto folder = fixture_.dir / "res" / (std::string(code) + ".lproj");
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "Localizable.strings") << "\"a\" = \"" << code << "\";\n";
    }
    fixture_.config.resources = fixture_.dir / "res";
    fixture_.config.language_preferences = {"fr-CA", "en"};
    fixture_.install();
  }

  // The lambdas capture the fixture, so a controller must not outlive the test. chosen_ is read
  // when the dialog is asked for, not here, and the alert keeps just the informative text.
  std::unique_ptr<QXL10nMenuController> make() {
    QXL10nMenuEnvironment env;
    env.mainQueue = queue_;
    env.promptForStringsFile = [this] { return chosen_; };
    env.alert = [this](const std::string&, const std::string& informative) { alerts_.push_back(informative); };
    env.relaunchAfterDelay = [this](float seconds) { relaunches_.push_back(seconds); };
    return std::make_unique<QXL10nMenuController>(env);
  }
  // Runs the queue's delayed steps; the relaunches asked for meanwhile.
  std::vector<float> relaunchesAfterDelay() {
    queue_->advance(250ms);
    // The exchange empties the list, so each call reports the relaunches since the previous call
    // and not earlier ones.
    return std::exchange(relaunches_, {});
  }

  testing::L10nFixture fixture_;
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::optional<std::filesystem::path> chosen_;
  std::vector<std::string> alerts_;
  std::vector<float> relaunches_;
};

TEST_F(L10nMenuTest, CodeSetTitlesAndOneLanguageItemPerLocalisationInOrder) {
  fixture_.defaults->setObject(fixture_.write("dev.strings", "\"a\" = \"b\";").string(), kQXL10nDevStringsPathKey);
  fixture_.defaults->setBool(true, kQXL10nXxxKey);
  auto menu = make();
  EXPECT_EQ(menu->systemMenuItem()->text().toStdString(), "System Language: fr-CA");
  EXPECT_EQ(menu->macOSMenuItem()->text().toStdString(), "Mac: " + (fixture_.dir / "dev.strings").string());
  EXPECT_TRUE(menu->macXxxMenuItem()->isChecked());
  EXPECT_FALSE(menu->macDoubleSizeMenuItem()->isChecked());

  // The language items are found by position, as the three actions right after the heading. Their
  // titles are indented with a space, hence the trim before the comparison and the separate check
  // for it.
  const auto actions = menu->menu()->actions();
  const auto heading = actions.indexOf(menu->selectLanguageMenuItem());
  std::vector<std::string> titles;
  for (int i = 1; i <= 3; ++i) titles.push_back(actions[heading + i]->text().trimmed().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"de", "fr", "ja"}));
  EXPECT_TRUE(actions[heading + 1]->text().startsWith(' '));
  EXPECT_EQ(menu->languageItems().size(), 3u);

  // Index 2 is "ja" in the sorted order de, fr, ja. Choosing it stores the path of that
  // localisation's own strings file as the development file and asks for one relaunch with 1.5
  // seconds.
  menu->languageItems()[2]->trigger();
  EXPECT_EQ(fixture_.defaults->stringForKey(kQXL10nDevStringsPathKey).value_or(""),
            QXL10nStringsFilePathForLanguage("ja").string());
  EXPECT_EQ(relaunchesAfterDelay(), std::vector<float>{1.5f});
}

TEST_F(L10nMenuTest, TabletItemsStayHiddenWithoutAConnectedService) {
  auto menu = make();
  const auto visible = [&menu] {
    std::size_t n = 0;
    for (QAction* item : menu->tabletItems()) n += item->isVisible() ? 1 : 0;
    return n;
  };
  menu->menuWillOpen();
  EXPECT_EQ(visible(), 0u);
  app::event::testing::LoopbackChannelPair pair(10);
  menu->setL10nService(framework::networking::connectivity::QXService::serverServiceWithChannel<QXL10nService>(pair.channel(0)));
  // Handing over a service is not enough while its channel is unconnected. After connect() the
  // test opens the menu again before it expects the eight items, whereas a null service hides them
  // at once.
  EXPECT_EQ(visible(), 0u);
  pair.connect();
  menu->menuWillOpen();
  EXPECT_EQ(visible(), 8u);
  menu->setL10nService(nullptr);
  EXPECT_EQ(visible(), 0u);
}

TEST_F(L10nMenuTest, LoadingAStringsFileStoresItAndRelaunchesOnlyForAReadableNonEmptyTable) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: the dialog is cancelled
    bool stored, relaunched, alerted;
  };
  const std::vector<Case> cases = {
      {"cancelled", std::nullopt, false, false, false},
      {"empty table", "/* nothing */\n", true, false, false},
      // The module itself refuses to keep a table it cannot read.
      {"unreadable table", "\"a\" = ", false, false, true},
      {"one entry", "\"a\" = \"b\";\n", true, true, false},
  };
  for (const auto& c : cases) {
    // Each case starts without a stored path and with a new controller, so a path kept by the
    // "empty table" case cannot make the next one look stored.
    fixture_.defaults->removeObjectForKey(kQXL10nDevStringsPathKey);
    alerts_.clear();
    chosen_ = c.text ? std::optional(fixture_.write("chosen.strings", *c.text)) : std::nullopt;
    auto menu = make();
    menu->macLoadStringsFile();
    EXPECT_EQ(QXL10nDevStringsPathIfPresent().has_value(), c.stored) << c.name;
    EXPECT_EQ(!relaunchesAfterDelay().empty(), c.relaunched) << c.name;
    EXPECT_EQ(!alerts_.empty(), c.alerted) << c.name;
  }
}

TEST_F(L10nMenuTest, SwitchesRelaunchButFastAnimationsAndReloadWithoutAFileDoNot) {
  auto menu = make();
  // With no development file stored there is nothing to reload, so this call must not queue a
  // relaunch. The fast-animation toggle changes its default and also leaves the queue empty.
  menu->reloadRelaunch();
  menu->macToggleFastAnimations();
  EXPECT_TRUE(relaunchesAfterDelay().empty());
  EXPECT_TRUE(fixture_.defaults->boolForKey(kQXFastAnimationsKey));

  menu->macDoubleSizeAction();
  EXPECT_TRUE(QXL10nDoubleLengthEnabled());
  EXPECT_TRUE(menu->macDoubleSizeMenuItem()->isChecked());
  // Pins the delay from below: nothing has been asked for at 249 ms, and the helper's further 250
  // ms carries the clock past the step.
  queue_->advance(249ms);
  EXPECT_TRUE(relaunches_.empty());
  EXPECT_EQ(relaunchesAfterDelay(), std::vector<float>{1.5f});
  menu->macDoubleSizeAction();
  EXPECT_FALSE(menu->macDoubleSizeMenuItem()->isChecked());
  menu->macResetL10n();
  // Two requests are expected because the second double-size action was not drained: one comes
  // from it and one from the reset.
  EXPECT_EQ(relaunchesAfterDelay().size(), 2u);
}

}  // namespace
}  // namespace app::libs::l10n

