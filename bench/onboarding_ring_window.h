// The waiting ring in views like the onboarding window's, for the ring's benchmarks: a see-through
// 920 x 550 window, its rounded content and layer views, the pane, and the ring's 200 x 200 centre
// view (with, if asked, another view stacked under it), the ring stepped by a manual main queue.
// Not shown yet.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <memory>

#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_content_view.h"
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_layer_view.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_radio_signal_view.h"
#include "platform/dispatch/manual_main_queue.h"

struct OnboardingRingWindow {
  explicit OnboardingRingWindow(bool viewUnderRing) : queue(std::make_shared<platform::dispatch::ManualMainQueue>()) {
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.resize(920, 550);
    content = new app::server_boarding::QXSplashContentView(&window);
    content->setGeometry(window.rect());
    layer = new app::server_boarding::QXSplashLayerView(content);
    layer->setGeometry(content->rect());
    layer->setCornerRadius(6);
    layer->setLayerBackgroundColor(QColor(40, 40, 44));
    pane = new QWidget(layer);
    pane->setGeometry(135, 75, 650, 400);
    if (viewUnderRing) (new QWidget(pane))->setGeometry(225, 20, 200, 200);
    centre = new QWidget(pane);
    centre->setGeometry(225, 20, 200, 200);
    ring = new app::server_boarding::tessaron_panes::QXRadioSignalView(centre);
    ring->setGeometry(centre->rect());
    ring->setMainQueue(queue);
    ring->setCenterOffset({0.75, -0.5});
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue;
  QWidget window;
  app::server_boarding::QXSplashContentView* content;
  app::server_boarding::QXSplashLayerView* layer;
  QWidget* pane;
  QWidget* centre;
  app::server_boarding::tessaron_panes::QXRadioSignalView* ring;
};
