// Test helper: a pane in the onboarding's window (the edition's modal background) once its
// animations have run on the virtual clock, its texts measured and its picture kept.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <string>

#include "app/libs/InterfaceHelpers/tests/text_contrast.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_modal_view.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_view_controller.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::server_boarding::testing {

inline void expectPaneReadable(QXBoardingViewController& pane, platform::dispatch::ManualMainQueue& queue,
                               const std::string& name, const char* folder, QSize size = {920, 550},
                               const QColor& underlay = Qt::black) {
  QXBoardingModalView window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pane.view());
  window.setFixedSize(size);
  window.show();
  queue.advance(std::chrono::seconds(10));
  QCoreApplication::processEvents();
  interface_helpers::testing::expectReadable(window, name, folder, underlay);
  pane.view()->setParent(nullptr);
}

}  // namespace app::server_boarding::testing
