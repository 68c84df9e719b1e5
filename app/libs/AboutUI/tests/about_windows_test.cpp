/*
 * Runs the About and Feedback windows with a hand-driven main queue, a recorded log and the
 * localisation fixture. Tests move the queue's clock to reach the fade, then let Qt's event loop
 * run so that the opacity can change. Links and mail are caught by a URL handler registered for
 * their scheme, so no outside program starts. A handler must be unset before its recorder leaves
 * scope.
 */
#include <gtest/gtest.h>

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTextBrowser>

#include <chrono>
#include <memory>
#include <vector>

#include "app/libs/AboutUI/qx_about_window_controller.h"
#include "app/libs/AboutUI/qx_link_button.h"
#include "app/libs/InterfaceHelpers/tests/text_contrast.h"
#include "app/libs/L10n/Foundation/qx_l10n.h"
#include "app/libs/L10n/Foundation/tests/l10n_test_support.h"
#include "framework/Foundation/qx_platform.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/foundation/bundle.h"

// Receives the URLs the program hands to the user's programs.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  // Has to be a slot, since setUrlHandler is given its name as text.
  void open(const QUrl& url) { urls.push_back(url); }
};

namespace app::about_ui {
namespace {

using namespace std::chrono_literals;
using framework::foundation::QXLogLevel;

class AboutWindowTest : public ::testing::Test {
 protected:
  // Installed before a test builds its window, because the windows take their localised texts
  // while being constructed.
  AboutWindowTest() {
    l10n_.config.resources = L10N_RESOURCES;
    l10n_.install();
  }

  std::unique_ptr<QXAboutWindowController> open(std::filesystem::path page = ABOUT_PAGE) {
    // Stands in for an installed program: its 4.2 and 123 are what TitleVersionAndName expects to
    // see as "Version 4.2 (123)".
    const platform::foundation::Bundle bundle({"com.tessa-hq.TessaronDrennorMac", "Tessaron Drennor", "Tessaron Drennor",
                                               "4.2", "123"},
                                              "/usr/bin/tessaron-drennor");
    return std::make_unique<QXAboutWindowController>(QXAboutEnvironment{
        .mainQueue = queue_,
        .versionString = framework::foundation::QXVersionString(&bundle),
        .appName = "Tessaron Drennor",
        .creditsPage = std::move(page),
        .log = log_.sink(),
    });
  }

  libs::l10n::testing::L10nFixture l10n_;
  // Its time moves only through advance, so the credits' delay can be tested to the millisecond
  // without waiting.
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
  framework::foundation::testing::LogRecorder log_;
};

// The two windows as drawn once their page has loaded: every text readable against its ground.
TEST_F(AboutWindowTest, BothWindowsCanBeRead) {
  const auto about = open();
  about->showWindow();
  // Reaches the 0.5 s delay and starts the fade; the wait after it lets the credits become visible
  // before the window is judged.
  queue_->advance(500ms);
  QTest::qWait(200);
  interface_helpers::testing::expectReadable(*about->window(), "menu-about", SCREENSHOT_DIR, Qt::white);
  QXFeedbackWindowController feedback("feedback@example.com");
  feedback.showWindow();
  QTest::qWait(100);
  interface_helpers::testing::expectReadable(*feedback.window(), "menu-feedback", SCREENSHOT_DIR, Qt::white);
}

// The feedback window's interface file names its texts' keys: they come from the strings table,
// so the localisation menu's Double Length doubles them.
TEST_F(AboutWindowTest, TheFeedbackWindowsTextsComeFromTheStringsTable) {
  // Builds a new window at each call, as a window that already exists keeps the texts it was
  // constructed with.
  const auto texts = [] {
    QXFeedbackWindowController feedback("feedback@example.com");
    QWidget& window = *feedback.window();
    return std::vector<QString>{window.windowTitle(), window.findChild<QLabel*>("explanation")->text(),
                                window.findChild<QXLinkButton*>("feedbackButton")->text()};
  };
  const auto single = texts();
  EXPECT_EQ(single[0], QStringLiteral("Feedback"));
  l10n_.defaults->setBool(true, libs::l10n::kQXL10nDoubleLengthKey);
  // Has to come after the default is written and before the second window is built.
  libs::l10n::QXL10nSetUp(true);
  const auto doubled = texts();
  for (std::size_t i = 0; i < single.size(); ++i) {
    // Doubling puts the text twice in a row: "Feedback" becomes "FeedbackFeedback".
    EXPECT_EQ(doubled[i].toStdString(), (single[i] + single[i]).toStdString()) << i;
  }
}

TEST_F(AboutWindowTest, TitleVersionAndName) {
  const auto about = open();
  EXPECT_EQ(about->window()->windowTitle(), QStringLiteral("About Tessaron Drennor"));
  EXPECT_EQ(about->versionTextField()->text(), QStringLiteral("Version 4.2 (123)"));
  // The environment supplies the name in mixed case, so this checks the conversion as well.
  EXPECT_EQ(about->appNameTextField()->text(), QStringLiteral("TESSARON DRENNOR"));
}

TEST_F(AboutWindowTest, CreditsFadeInHalfASecondAfterLoading) {
  const auto about = open();
  EXPECT_FALSE(about->creditsWebView()->toPlainText().isEmpty());
  EXPECT_EQ(about->creditsAlpha(), 0.0);
  // One millisecond short of the delay, the posted block must not have run; the next advance makes
  // it 500 and runs it.
  queue_->advance(499ms);
  EXPECT_EQ(about->creditsAlpha(), 0.0);
  queue_->advance(1ms);
  // Advancing the queue only starts the fade. This runs the event loop until the opacity is 1,
  // giving up after 3 s.
  EXPECT_TRUE(QTest::qWaitFor([&] { return about->creditsAlpha() == 1.0; }, 3000));
  for (const auto& line : log_.lines()) EXPECT_NE(line.level, QXLogLevel::Error) << line.message;
}

TEST_F(AboutWindowTest, AMissingPageLogsAndStaysHidden) {
  const auto about = open("/nonexistent/about.html");
  // Far beyond the 0.5 s delay, with event loop time after it, so an opacity still at 0 shows that
  // no fade was posted.
  queue_->advance(2s);
  QTest::qWait(50);
  EXPECT_EQ(about->creditsAlpha(), 0.0);
  std::vector<std::string> errors;
  for (const auto& line : log_.lines()) {
    if (line.level == QXLogLevel::Error) errors.push_back(line.message);
  }
  // Stops the test unless there is exactly one error, as the lines below index the first.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("error: ")) << errors[0];
  EXPECT_NE(errors[0].find("/nonexistent/about.html"), std::string::npos);
}

TEST_F(AboutWindowTest, CreditLinksOpenInTheUsersBrowser) {
  UrlRecorder browser;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
  const auto about = open();
  // Emitting the signal tests the connection without having to find a link's position on the page.
  emit about->creditsWebView()->anchorClicked(QUrl(QStringLiteral("https://www.qt.io/")));
  // Done before the assertion, which can leave the test early and destroy the recorder while it is
  // still registered.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_EQ(browser.urls.size(), 1u);
  EXPECT_EQ(browser.urls[0], QUrl(QStringLiteral("https://www.qt.io/")));
}

TEST(FeedbackWindow, ButtonOpensAMailToTheAddress) {
  UrlRecorder mail;
  QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "open");
  QXFeedbackWindowController feedback("feedback@example.com");
  EXPECT_TRUE(feedback.feedbackButton()->isEnabled());
  feedback.feedbackButton()->click();
  QXFeedbackWindowController none("");
  EXPECT_FALSE(none.feedbackButton()->isEnabled());
  // Goes past the disabled button to the method's own check. The count of one below holds only if
  // this opened nothing.
  none.clickFeedback();
  QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
  ASSERT_EQ(mail.urls.size(), 1u);
  EXPECT_EQ(mail.urls[0].toString(), QStringLiteral("mailto:feedback@example.com"));
}

TEST(LinkButton, MadeInCodeOrFromTheInterfaceFileAlike) {
  QXFeedbackWindowController feedback("feedback@example.com");
  // Uses the constructor that takes a title, whereas the interface file's button is made with a
  // parent alone; both must come out styled the same.
  QXLinkButton fromCode(QStringLiteral("Send Feedback"));
  for (const QXLinkButton* button : {static_cast<const QXLinkButton*>(feedback.feedbackButton()),
                                     static_cast<const QXLinkButton*>(&fromCode)}) {
    // The colour is written out instead of taken from linkColor, so that a change there fails
    // here.
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor::fromHsvF(0.58f, 0.75f, 0.62f));
    EXPECT_TRUE(button->font().underline());
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(button->isFlat());
  }
}

}  // namespace
}  // namespace app::about_ui

#include "about_windows_test.moc"
