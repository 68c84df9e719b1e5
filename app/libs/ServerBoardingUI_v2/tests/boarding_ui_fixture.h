// The onboarding's widgets over a whole state tree in memory (the tree's own fixture: manual main
// queue, log recorder), with a recording URL opener and the texts shown as their keys.
#pragma once

#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_view_controller.h"

namespace app::server_boarding::testing {

class BoardingUITest : public runtime_system::tree_test::TreeTest {
 protected:
  QXBoardingEnvironment environment() {
    QXBoardingEnvironment out;
    out.mainQueue = queue;
    out.logSink = log.sink();
    out.openUrl = [opened = opened](const std::string& url) { opened->push_back(url); };
    out.supportAddress = "support@example.com";
    out.appName = "Tessaron Drennor";
    out.localized = localizedText;
    out.connectionOptions = {root->connectivity(), queue, [] { return true; }, log.sink()};
    out.connectionIndicator = {root->connectivity(), &notices, out.localized};
    return out;
  }

  // For the tests on a real X server: real time and the manual queue's virtual time move on
  // together, as the server and window manager answer in real time.
  void pump(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    auto last = std::chrono::steady_clock::now();
    while (last < end) {
      QTest::qWait(10);
      const auto now = std::chrono::steady_clock::now();
      queue->advance(now - last);
      last = now;
    }
  }

  // The panes' texts; their keys in brackets unless a test puts the strings table in.
  std::function<std::string(const std::string&)> localizedText = [](const std::string& key) {
    return "[" + key + "]";
  };
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  platform::foundation::NotificationCenter notices;
};

}  // namespace app::server_boarding::testing
