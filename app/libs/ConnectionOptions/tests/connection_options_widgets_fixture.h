// The connection options over a whole state tree in memory: the root with the manual main queue
// and a log recorder (the tree's own fixture), the switch of the peer-to-peer layer as a plain
// flag, and the environment the control and the popover are made with.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <memory>
#include <optional>

#include "app/libs/ConnectionOptions/Mac/connection_options_environment.h"
#include "app/libs/ConnectionOptions/Mac/connection_options_extensions.h"
#include "app/libs/ConnectionOptions/Shared/connection_options_shared.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"

namespace app::connection_options::testing {

class ConnectionOptionsTest : public runtime_system::tree_test::TreeTest {
 protected:
  void TearDown() override {
    ConnectionOptions::setP2PAvailableOnOSForTesting(true);
    TreeTest::TearDown();
  }

  ConnectionOptionsEnvironment environment() {
    return {root->connectivity(), queue, [flag = p2pConnectivityEnabled] { return *flag; }, log.sink()};
  }

  // Waits for the store's change to come back through the observers.
  template <typename Done>
  void waitFor(Done done) {
    ASSERT_TRUE(drainUntil(done));
  }

  std::shared_ptr<bool> p2pConnectivityEnabled = std::make_shared<bool>(true);
};

// The colour of the first opaque pixel, or none.
inline std::optional<QColor> firstOpaquePixel(const std::optional<QImage>& image) {
  if (!image) return std::nullopt;
  const QImage plain = image->convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < plain.height(); ++y) {
    for (int x = 0; x < plain.width(); ++x) {
      const QColor pixel = plain.pixelColor(x, y);
      if (pixel.alpha() == 255) return pixel;
    }
  }
  return std::nullopt;
}

inline bool sameRGB(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 && std::abs(a.blue() - b.blue()) <= 1;
}

}  // namespace app::connection_options::testing
