// Test helper of the contract programs: one private Xvfb of a 1280 x 800 screen for the whole
// process, named by DISPLAY, with a black root and its screen kept in a file (-fbdir) so a test can
// read what the screen shows, software cursor included.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/testing/contract.h"

namespace platform::coregraphics {

struct ContractXvfb {
  std::string name;       // empty: Xvfb did not start
  std::string screen_file;  // the XWD image of screen 0
};

// The folder of the screen file, removed with it once the server that writes it has stopped.
struct ScreenFolder {
  std::string path;
  ScreenFolder() {
    char pattern[] = "/tmp/sorvik-contract-fb-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~ScreenFolder() {
    if (path.empty()) return;
    unlink((path + "/Xvfb_screen0").c_str());
    rmdir(path.c_str());
  }
  ScreenFolder(const ScreenFolder&) = delete;
  ScreenFolder& operator=(const ScreenFolder&) = delete;
};

// Kept to the end of the process: the process's connections close before it.
inline const ContractXvfb& contractXvfb() {
  static const ScreenFolder folder;  // made first, so gone last
  static PrivateXvfb xvfb("1280x800x24", {"-br", "-fbdir", folder.path.c_str()});
  static const ContractXvfb server = [] {
    if (!xvfb.name().empty()) ::setenv("DISPLAY", xvfb.name().c_str(), 1);
    return ContractXvfb{xvfb.name(), folder.path + "/Xvfb_screen0"};
  }();
  return server;
}

using platform::contract::Implementation;
using platform::contract::nameOf;

}  // namespace platform::coregraphics
