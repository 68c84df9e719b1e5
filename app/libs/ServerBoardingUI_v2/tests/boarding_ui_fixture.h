// The onboarding's widgets over a whole state tree in memory (the tree's own fixture: manual main
// queue, log recorder), with a recording URL opener and the texts shown as their keys.
#pragma once

#include <gtest/gtest.h>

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
    out.localized = [](const std::string& key) { return "[" + key + "]"; };
    out.connectionOptions = {root->connectivity(), queue, [] { return true; }, log.sink()};
    out.connectionIndicator = {root->connectivity(), &notices, out.localized};
    return out;
  }

  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  platform::foundation::NotificationCenter notices;
};

}  // namespace app::server_boarding::testing
