// The menu hook through its socket, as the end-to-end tests use it: off unless asked for, only in
// a private runtime folder, its socket for our own user alone, and items chosen through the menus
// themselves (the menu's own triggered signal fires, disabled items and separators are not
// counted), with "done" only after the item's action has returned.
#include <gtest/gtest.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/Orivane/Orivane/menu_test_hook.h"
#include "tests/e2e/menu_hook.h"

namespace app::orivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the event loop until `work`, on a thread of its own, is done, and returns its result.
template <typename Work>
auto whileServing(Work work) {
  auto result = std::async(std::launch::async, std::move(work));
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (result.wait_for(0ms) == std::future_status::ready) loop.quit();
  });
  poll.start(5);
  loop.exec();
  return result.get();
}

class MenuTestHookTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "menu_test_hook_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }
  void SetUp() override {
    char pattern[] = "/tmp/menu-hook-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    ::setenv("TESSARON_DRENNOR_MENU_HOOK", "1", 1);
    window_ = std::make_unique<QWidget>();
    auto* bar = new QMenuBar(window_.get());
    QMenu* app = bar->addMenu("&Application");
    appMenu_ = app;
    QAction* off = app->addAction("Disabled");
    off->setEnabled(false);
    app->addSeparator();
    QAction* second = app->addAction("Second");
    QObject::connect(second, &QAction::triggered, second, [this] {
      // An action that takes its time, as a report does: "done" comes after it.
      std::this_thread::sleep_for(50ms);
      ++secondRan_;
    });
    QMenu* sub = app->addMenu("Sub");
    QAction* tick = sub->addAction("Tick");
    tick->setCheckable(true);
    QObject::connect(app, &QMenu::triggered, app, [this](QAction* item) { menuSaw_ = item->text().toStdString(); });
    window_->show();
  }
  void TearDown() override {
    window_.reset();
    ::unsetenv("TESSARON_DRENNOR_MENU_HOOK");
    fs::remove_all(folder_);
  }
  e2e::MenuHook client() const { return e2e::MenuHook(folder_); }

  fs::path folder_;
  std::unique_ptr<QWidget> window_;
  std::atomic<int> secondRan_{0};
  std::string menuSaw_;
  QMenu* appMenu_ = nullptr;
};

TEST_F(MenuTestHookTest, ChoosesItemsThroughTheMenusAndAnswersOnceTheyRan) {
  const auto hook = startMenuTestHookIfAsked();
  ASSERT_NE(hook, nullptr);
  struct stat socket {};
  ASSERT_EQ(::lstat((folder_ / "tessaron-drennor-menus").c_str(), &socket), 0);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  EXPECT_EQ(socket.st_mode & 0777, 0600u);

  // "#1" is the first item a keyboard reaches: the disabled one and the separator are not counted.
  EXPECT_EQ(whileServing([&] {
              const std::string answer = client().trigger("#1 > #1");
              return answer + (secondRan_ == 1 ? " after it ran" : " before it ran");
            }),
            "done after it ran");
  EXPECT_EQ(menuSaw_, "Second");
  EXPECT_EQ(whileServing([&] { return client().trigger("Application > Sub > Tick"); }), "done");
  EXPECT_EQ(whileServing([&] { return client().list(); }),
            (std::vector<std::string>{"Application\t1\t-", "Application > Disabled\t0\t-", "Application > Second\t1\t-",
                                      "Application > Sub\t1\t-", "Application > Sub > Tick\t1\t1"}));
  EXPECT_EQ(whileServing([&] { return client().answer("pid"); }), std::to_string(::getpid()));
}

// A window mapped late on a busy machine takes the focus and closes the menus before the item is
// chosen: the hook opens them again, as a person would, and says so only when they never stay.
TEST_F(MenuTestHookTest, MenusClosedUnderTheItemAreOpenedAgain) {
  const auto hook = startMenuTestHookIfAsked();
  ASSERT_NE(hook, nullptr);
  int closesLeft = 0;
  QObject::connect(appMenu_, &QMenu::aboutToShow, appMenu_, [&] {
    if (closesLeft-- > 0) QTimer::singleShot(0, appMenu_, &QMenu::close);
  });
  const struct {
    int closes;
    std::string answer;
    int ran;
  } cases[] = {{2, "done", 1}, {3, "error the menu closed before the item was chosen", 0}};
  for (const auto& c : cases) {
    closesLeft = c.closes;
    secondRan_ = 0;
    EXPECT_EQ(whileServing([&] { return client().trigger("#1 > #1"); }), c.answer) << c.closes << " closes";
    EXPECT_EQ(secondRan_, c.ran) << c.closes << " closes";
  }
}

TEST_F(MenuTestHookTest, RefusesWhatCannotBeChosen) {
  const auto hook = startMenuTestHookIfAsked();
  ASSERT_NE(hook, nullptr);
  const std::vector<std::pair<std::string, std::string>> cases{
      {"trigger Application > Disabled", "error \"Disabled\" cannot be chosen: disabled or hidden"},
      {"trigger #1 > #3", "error no item \"#3\" under \"Application\""},
      {"trigger #1 > #2", "error \"#1 > #2\" is a menu"},
      {"trigger Other", "error no menu \"Other\" on a visible menu bar"},
      {"press #1", "error unknown command \"press\""},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(whileServing([&] { return client().answer(command); }), expected) << command;
  }
  EXPECT_EQ(secondRan_, 0);
}

TEST_F(MenuTestHookTest, StaysOffUnlessAskedAndOutsideAPrivateFolder) {
  ::unsetenv("TESSARON_DRENNOR_MENU_HOOK");
  EXPECT_EQ(startMenuTestHookIfAsked(), nullptr);
  ::setenv("TESSARON_DRENNOR_MENU_HOOK", "yes", 1);
  EXPECT_EQ(startMenuTestHookIfAsked(), nullptr);
  ::setenv("TESSARON_DRENNOR_MENU_HOOK", "1", 1);
  ::chmod(folder_.c_str(), 0755);
  EXPECT_EQ(startMenuTestHookIfAsked(), nullptr) << "a folder others may enter";
  ::chmod(folder_.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(startMenuTestHookIfAsked(), nullptr);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(startMenuTestHookIfAsked(), nullptr);
  EXPECT_FALSE(fs::exists(folder_ / "tessaron-drennor-menus"));
}

// The socket's mode keeps other users out; were it opened up, the hook still answers none of them.
TEST_F(MenuTestHookTest, AnswersNoPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const auto hook = startMenuTestHookIfAsked();
  ASSERT_NE(hook, nullptr);
  ::chmod(folder_.c_str(), 0711);
  const fs::path socket = folder_ / "tessaron-drennor-menus";
  const auto asNobody = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
      const std::string answer = e2e::MenuHook(folder_).answer("trigger #1 > #1", 2s);
      ::_exit(answer.empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(whileServing(asNobody), 0) << "unanswered while the socket is 0600";
  ::chmod(socket.c_str(), 0666);
  EXPECT_EQ(whileServing(asNobody), 0) << "unanswered with the socket opened up";
  EXPECT_EQ(secondRan_, 0);
  ::chmod(folder_.c_str(), 0700);
}

}  // namespace
}  // namespace app::orivane
