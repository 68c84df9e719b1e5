// Widgets from a .ui fixture localised through their "l10n" property, offscreen.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTabWidget>

#include <functional>
#include <memory>

#include "app/libs/L10n/Foundation/linux/l10n_linux.h"
#include "app/libs/L10n/Foundation/qx_l10n.h"
#include "app/libs/L10n/Foundation/tests/l10n_test_support.h"
#include "ui_l10n_fixture.h"

namespace app::libs::l10n {
namespace {

using testing::L10nFixture;

// The next event-loop pass, where the container checks run.
void next_pass() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A Form looks its texts up and logs while it is being constructed, so the L10nFixture with the
// tables and the log has to exist first.
struct Form {
  Form() {
    ui.setupUi(&widget);
    // Has to follow setupUi, which creates the child widgets and sets their "l10n" properties;
    // before it the walk would find an empty widget.
    QXL10nLocalizeTree(&widget);
  }
  // Owns the child widgets; ui holds only pointers to them, valid as long as this member lives.
  QWidget widget;
  Ui::L10nFixture ui;
};

// Builds the whole multi-line note, so a changed word or line break in the log fails the
// comparison. For ui/label it starts "… .strings file for ui/label (<QLabel: label>)", followed by
// the IB and Loc lines.
std::string note(const char* key, const char* object, const char* ib, const char* loc) {
  return std::string("String in IB is different that the English .strings file for ") + key + " (" + object +
         ")\n|\nIB : \"" + ib + "\"\nLoc: \"" + loc + "\"\n|";
}

TEST(L10nWidgets, EachClassTakesItsTextFromTheTable) {
  L10nFixture fixture;
  Form form;
  const auto& ui = form.ui;
  struct Case {
    const char* name;
    // A getter rather than a stored string: it runs in the loop below and so reads the widget as
    // the localisation left it.
    std::function<QString()> text;
    const char* expected;
  } cases[] = {
      {"window", [&] { return form.widget.windowTitle(); }, "Window title"},
      {"label", [&] { return ui.label->text(); }, "Label text"},
      {"line edit", [&] { return ui.lineEdit->text(); }, "Line text"},
      {"button", [&] { return ui.button->text(); }, "Button text"},
      {"check box", [&] { return ui.sameCheckBox->text(); }, "Same text"},
      {"tab page", [&] { return ui.tabs->tabText(0); }, "General"},
      // Kept: an invalid key, a missing key, a number, and classes that have no text to set.
      {"invalid key", [&] { return ui.badKey->text(); }, "Keep me"},
      {"missing key", [&] { return ui.missing->text(); }, "Missing \"text\""},
      {"numeric", [&] { return ui.numeric->text(); }, "Numbered"},
      {"group box", [&] { return ui.box->title(); }, "IB box"},
      {"skipped tab", [&] { return ui.tabs->tabText(1); }, "Skipped page"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text().toStdString(), c.expected) << c.name;

  // One line for the whole form, although many keys are looked up.
  EXPECT_EQ(fixture.count(QXLogLevel::Info, "languageCode: en"), 1u);
  // Each of these widgets had a text in the form that differs from the table's. For the tab the
  // note names the page, a QWidget, because the key sits there, while the text itself appears as
  // the label in the tab widget.
  for (const auto& expected : {note("ui/window", "<QWidget: L10nFixture>", "IB window", "Window title"),
                               note("ui/label", "<QLabel: label>", "IB label", "Label text"),
                               note("ui/button", "<QPushButton: button>", "IB button", "Button text"),
                               note("ui/edition", "<QPushButton: editionButton>", "IB edition", "Plain edition"),
                               note("ui/tab", "<QWidget: tabGeneral>", "IB general", "General")}) {
    EXPECT_EQ(fixture.count(QXLogLevel::Info, expected), 1u) << expected;
  }
  // The value offered is the widget's own text, escaped: Missing "text" is logged as Missing
  // \"text\", so the line has the form of a strings entry.
  EXPECT_EQ(fixture.count(QXLogLevel::Info, "!!! MISSING `l10n` [en] QLabel =>\n|\n\"ui/absent\" = \"Missing \\\"text\\\"\";\n|"), 1u);
  // The whole list is compared, so the order counts and an additional error fails the test. The
  // first three lines all come from the one invalid key.
  EXPECT_EQ(fixture.messages(QXLogLevel::Error),
            (std::vector<std::string>{"L10n: Only alphanumeric name allowed, given: bad key.",
                                      "Use camel syntax and / to mark hirarchy", "for example 'mainView/dogField'",
                                      "L10n required for QFrame (ui/image)"}));
  // The refused key is not kept; a number is kept as it came.
  EXPECT_FALSE(ui.badKey->property(kL10nPropertyName).isValid());
  EXPECT_EQ(ui.numeric->property(kL10nPropertyName), QVariant(5));

  // The tab check runs on the next pass: the unkeyed page is reported once, the numbered one skipped.
  const std::string unkeyed = "Missing `l10n` for\n|\nQWidget: 'Unkeyed \\\"page\\\"'\n|\n";
  // Zero before the pass and one after it show that the check is deferred. The page's title holds
  // plain quotes, which the report escapes with a backslash.
  EXPECT_EQ(fixture.count(QXLogLevel::Info, unkeyed), 0u);
  next_pass();
  EXPECT_EQ(fixture.count(QXLogLevel::Info, unkeyed), 1u);
  // Searches every line for the title alone, so a report in some other wording would be caught
  // too.
  for (const auto& message : fixture.messages(QXLogLevel::Info)) {
    EXPECT_EQ(message.find("Skipped page"), std::string::npos) << message;
  }
}

TEST(L10nWidgets, NoEnglishNoteForAnEditionEntryOrADevelopmentFile) {
  {
    // The inner block destroys this fixture and its form before the second fixture is built, so
    // the two setups never overlap.
    L10nFixture fixture(Edition::Drennor);
    Form form;
    // This text differs from the form's "IB edition", which earns a note when the plain entry is
    // used; coming from an edition entry, it must not.
    EXPECT_EQ(form.ui.editionButton->text().toStdString(), "Drennor edition");
    // Shows that notes are still written for other keys, so the silence about ui/edition is due to
    // its edition entry.
    EXPECT_EQ(fixture.count(QXLogLevel::Info, note("ui/button", "<QPushButton: button>", "IB button", "Button text")), 1u);
    for (const auto& message : fixture.messages(QXLogLevel::Info)) {
      EXPECT_EQ(message.find("ui/edition"), std::string::npos) << message;
    }
  }
  L10nFixture fixture;
  ASSERT_TRUE(QXL10nSetDevStringsPath(fixture.write("dev.strings", "\"ui/button\" = \"Dev button\";\n")));
  // Drops whatever was logged while the path was set, leaving only the form's own messages to
  // examine.
  fixture.lines.clear();
  Form form;
  EXPECT_EQ(form.ui.button->text().toStdString(), "Dev button");
  for (const auto& message : fixture.messages(QXLogLevel::Info)) {
    EXPECT_FALSE(message.starts_with("String in IB")) << message;
  }
  // Keys the development file lacks keep their text and are reported.
  EXPECT_EQ(form.ui.label->text().toStdString(), "IB label");
  // The English table does hold ui/label, as "Label text", yet the widget keeps its own text: here
  // the development file stands in place of the table and is not merged with it.
  EXPECT_EQ(fixture.count(QXLogLevel::Info, "!!! MISSING `l10n` [en] QLabel =>\n|\n\"ui/label\" = \"IB label\";\n|"), 1u);
}

TEST(L10nWidgets, MenusAreWalkedIntoTheirSubmenus) {
  L10nFixture fixture;
  QMenu menu("IB file");
  menu.setProperty(kL10nPropertyName, "ui/menu");
  QAction* open = menu.addAction("IB open");
  open->setProperty(kL10nPropertyName, "ui/action");
  // Not a child of the menu: reached only through the menu's items.
  auto submenu = std::make_unique<QMenu>("IB recent");
  submenu->setProperty(kL10nPropertyName, "ui/submenu");
  QAction* last = submenu->addAction("IB last");
  last->setProperty(kL10nPropertyName, "ui/submenuAction");
  // Gives the deferred check an item without a key to pass over.
  submenu->addAction("Unkeyed item");
  // QMenu does not take ownership of a menu added this way. The unique_ptr keeps it and, being
  // declared later, destroys it before the outer menu.
  menu.addMenu(submenu.get());
  // One call on the outer menu has to reach all four keyed texts, two of them inside the submenu.
  QXL10nLocalizeTree(&menu);
  EXPECT_EQ(menu.title().toStdString(), "File");
  EXPECT_EQ(open->text().toStdString(), "Open");
  EXPECT_EQ(submenu->title().toStdString(), "Recent");
  EXPECT_EQ(last->text().toStdString(), "Last file");
  // Removes the notes written by the walk, so that what remains after the pass comes from the
  // deferred checks.
  fixture.lines.clear();
  next_pass();
  // Items without a key are not reported.
  EXPECT_TRUE(fixture.lines.empty());
}

TEST(L10nWidgets, ApplicationAndPlainWidgets) {
  L10nFixture fixture;
  QXL10nSetKey(qApp, QString("ui/app"));
  // Setting the key reports at once; the second error appears only when the deferred check runs in
  // the next pass.
  EXPECT_EQ(fixture.messages(QXLogLevel::Error), std::vector<std::string>{"L10n required for QApplication (ui/app)"});
  next_pass();
  EXPECT_EQ(fixture.messages(QXLogLevel::Error).back(), "Needs implementation for QApplication");
  // qApp outlives this test, and an invalid QVariant removes a dynamic property, so later tests do
  // not meet the key.
  qApp->setProperty(kL10nPropertyName, QVariant());

  // A plain widget is not localised; its check walks plain children and reports nothing.
  fixture.lines.clear();
  QWidget plain;
  plain.setWindowFlags(Qt::Widget);
  auto* inner = new QWidget(&plain);
  new QLabel("child", inner);
  QWidget holder;
  // Without a parent the widget would be a window, and a window's key sets its title. Inside the
  // holder it is an ordinary child.
  plain.setParent(&holder);
  QXL10nSetKey(&plain, QString("ui/plain"));
  next_pass();
  EXPECT_TRUE(fixture.lines.empty());
  // The holder is declared later and so destroyed first, and it would delete its children; this
  // one lives on the stack and must be detached before that.
  plain.setParent(nullptr);
}

// Keeps one QApplication alive around all the tests, since no QWidget may be created without one.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication keeps references to argc and argv, so they are members that live as long as it
  // does. app_ is declared after them and is therefore destroyed first.
  int argc_ = 1;
  char name_[16] = "l10n_widgets";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

}  // namespace
}  // namespace app::libs::l10n

// A main of its own is needed to register the environment before the tests run. GoogleTest takes
// ownership of the object passed to it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new app::libs::l10n::QtEnvironment);
  return RUN_ALL_TESTS();
}
