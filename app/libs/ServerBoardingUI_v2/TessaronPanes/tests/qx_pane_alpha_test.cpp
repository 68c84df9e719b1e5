// The panes' alpha: nested fades (a pane's root fading while its views build in) paint without a
// Qt warning, recorded by a message handler, and which opacity effect of a chain draws.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>

#include <string>
#include <vector>

#include "app/libs/InterfaceHelpers/tests/qt_warnings.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"

namespace app::server_boarding::tessaron_panes {
namespace {

using interface_helpers::testing::QtWarnings;

// An effect can be attached yet disabled, and then Qt draws the view as if it had none, so both
// conditions are checked.
bool drawing(QWidget* view) { return view->graphicsEffect() != nullptr && view->graphicsEffect()->isEnabled(); }

// Three nested levels to fade: root in the window, sheet in root, label in sheet, with title
// beside the sheet. Qt's parent links own the raw pointers, so destroying `window` frees them.
struct Pane {
  Pane() {
    // As the onboarding's window: frameless and translucent around its rounded content.
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.resize(400, 300);
    root = new QWidget(&window);
    root->setGeometry(0, 0, 400, 300);
    sheet = new QWidget(root);
    sheet->setGeometry(20, 20, 300, 200);
    label = new QLabel("Get the app", sheet);
    label->setGeometry(10, 10, 200, 40);
    title = new QLabel("Title", root);
    title->setGeometry(20, 240, 200, 30);
  }
  QWidget window;
  QWidget* root;
  QWidget* sheet;
  QLabel* label;
  QLabel* title;
};

TEST(PaneAlpha, AFadingRootWithFadingViewsInsidePaintsWithoutAQtWarning) {
  struct Case {
    const char* what;
    double root, sheet, label;
  };
  const Case cases[] = {
      {"root and sheet half transparent", 0.5, 0.5, 1},
      {"three levels fading", 0.4, 0.6, 0.3},
      {"root fading in, sheet waiting at zero", 0.2, 0, 1},
      {"root gone, sheet half", 0, 0.5, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pane pane;
    pane.window.show();
    // Starts after show(), so the list is about setting the alphas and painting with them.
    QtWarnings warnings;
    setAlpha(pane.root, c.root);
    setAlpha(pane.sheet, c.sheet);
    setAlpha(pane.label, c.label);
    // repaint() paints at once instead of waiting for the event loop, and grab() below renders the
    // same tree a second time into a pixmap.
    pane.window.repaint();
    QApplication::processEvents();
    const QImage picture = pane.window.grab().toImage();
    EXPECT_FALSE(picture.isNull());
    EXPECT_EQ(warnings.lines(), std::vector<std::string>{});
    // The value has to survive even where the view's effect is switched off: with root and sheet
    // both at 0.5 only the sheet's effect draws, yet the root still reports 0.5.
    EXPECT_DOUBLE_EQ(alphaOf(pane.root), c.root) << "each view keeps the alpha it was given";
    EXPECT_DOUBLE_EQ(alphaOf(pane.sheet), c.sheet);
  }
}

// A transparent view settles the matter for what lies inside it: root 0 with sheet 0.5 leaves the
// root drawing. Otherwise the innermost view below 1 draws, so root 0.5 passes the drawing to a
// sheet at 0.5 and takes it back when the sheet is at 1.
TEST(PaneAlpha, OneEffectOfAChainDrawsTheTransparentOneOrElseTheInnermost) {
  struct Case {
    const char* what;
    double root, sheet;
    bool rootDraws, sheetDraws;
  };
  const Case cases[] = {
      {"both translucent: the inner one", 0.5, 0.5, false, true},
      {"root transparent hides all: its own", 0, 0.5, true, false},
      {"sheet opaque: the root's", 0.5, 1, true, false},
      {"both opaque: none", 1, 1, false, false},
      {"root opaque, sheet transparent: the sheet's", 1, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pane pane;
    setAlpha(pane.root, c.root);
    setAlpha(pane.sheet, c.sheet);
    EXPECT_EQ(drawing(pane.root), c.rootDraws);
    EXPECT_EQ(drawing(pane.sheet), c.sheetDraws);
  }
  // The arrangement follows later changes, as animations make them frame by frame.
  Pane pane;
  setAlpha(pane.root, 0.5);
  setAlpha(pane.sheet, 0.5);
  // Changes the effect itself and not through setAlpha, so the chain has to notice the effect's
  // own change. The cast relies on setAlpha having attached a QGraphicsOpacityEffect.
  static_cast<QGraphicsOpacityEffect*>(pane.sheet->graphicsEffect())->setOpacity(1);
  EXPECT_TRUE(drawing(pane.root));
  EXPECT_FALSE(drawing(pane.sheet));
}

}  // namespace
}  // namespace app::server_boarding::tessaron_panes
