// The status window at the sizes its contents ask: at the default font, a large one and with the
// localisation menu's Double Length, with menus added after it opened, its menu bar shows all its
// rows and the status line shows its whole text inside the window.
#include <gtest/gtest.h>

#include <QtGui/QFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/Orivane/Orivane/status_window.h"
#include "app/libs/InterfaceHelpers/tests/text_contrast.h"

namespace app::orivane {
namespace {

struct Case {
  const char* name;
  double pointSize;  // 0: the platform's
  int copies;        // Double Length doubles every text
};

QString repeated(const QString& text, int copies) {
  QString out;
  for (int i = 0; i < copies; ++i) out += (i ? " " : "") + text;
  return out;
}

TEST(StatusWindow, EveryMenuRowAndTheWholeStatusLineShow) {
  const QFont original = QApplication::font();
  for (const Case& c : {Case{"default font", 0, 1}, Case{"18 pt", 18, 1}, Case{"Double Length", 0, 2},
                        Case{"Double Length at 18 pt", 18, 2}}) {
    SCOPED_TRACE(c.name);
    QFont font = original;
    if (c.pointSize > 0) font.setPointSizeF(c.pointSize);
    QApplication::setFont(font);
    StatusWindow status;
    std::vector<std::unique_ptr<QMenu>> menus;
    const auto addMenu = [&](const char* title) {
      menus.push_back(std::make_unique<QMenu>(repeated(title, c.copies)));
      status.menuBar()->addMenu(menus.back().get());
    };
    addMenu("Tessaron Drennor");
    status.setStatus(repeated("Connected to Studio tablet over Wi-Fi", c.copies));
    status.window()->show();
    // The developer menus arrive after the window opened, as the user defaults ask for them.
    for (const char* title : {"Localization", "Internal", "Display", "Debug"}) addMenu(title);
    QApplication::processEvents();

    QWidget& window = *status.window();
    const QMenuBar& bar = *status.menuBar();
    EXPECT_GE(window.width(), StatusWindow::kWidth);
    EXPECT_GE(window.height(), StatusWindow::kHeight);
    EXPECT_GE(bar.height(), bar.heightForWidth(window.width())) << "every row of menus shows";
    const QLabel& line = *status.line();
    EXPECT_GE(line.y(), bar.geometry().bottom()) << "the line lies below the menu bar";
    EXPECT_LE(line.geometry().bottom(), window.rect().bottom()) << "the line ends inside the window";
    EXPECT_TRUE(interface_helpers::testing::textFits(line))
        << "needs " << interface_helpers::testing::neededTextSize(line).height() << ", has "
        << line.contentsRect().height();
  }
  QApplication::setFont(original);
}

}  // namespace
}  // namespace app::orivane
