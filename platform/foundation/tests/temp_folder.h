// A fresh folder for one test, removed with everything in it afterwards, and XDG_CONFIG_HOME
// pointed into it while the test runs.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace platform::foundation::testing {

class TempConfigHome {
 public:
  TempConfigHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "foundation-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  ~TempConfigHome() {
    ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config() const { return root_ / "config"; }

 private:
  std::filesystem::path root_;
};

}  // namespace platform::foundation::testing
