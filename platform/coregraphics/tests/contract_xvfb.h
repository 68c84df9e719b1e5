// Test helper of the contract programs: one private Xvfb of a 1280 x 800 screen for the whole
// process, named by DISPLAY, with a black root and its screen kept in a file (-fbdir) so a test can
// read what the screen shows, software cursor included.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/testing/contract.h"

namespace platform::coregraphics {

struct ContractXvfb {
  std::string name;       // empty: Xvfb did not start
  std::string screen_file;  // the XWD image of screen 0
};

// Kept to the end of the process: the process's connections close before it.
inline const ContractXvfb& contractXvfb() {
  static std::string folder = [] {
    char pattern[] = "/tmp/sorvik-contract-fb-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "");
  }();
  static PrivateXvfb xvfb("1280x800x24", {"-br", "-fbdir", folder.c_str()});
  static const ContractXvfb server = [] {
    if (!xvfb.name().empty()) ::setenv("DISPLAY", xvfb.name().c_str(), 1);
    return ContractXvfb{xvfb.name(), folder + "/Xvfb_screen0"};
  }();
  return server;
}

using platform::contract::Implementation;
using platform::contract::nameOf;

}  // namespace platform::coregraphics
