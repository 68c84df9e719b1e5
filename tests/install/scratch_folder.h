// The install tests' working folder: one per test process under /tmp, made by what the tests share
// (an installation, a package) and removed when the process ends unless a test failed (for a look).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace install_tests {

struct ScratchFolder {
  explicit ScratchFolder(const char* stem) {
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~ScratchFolder() {
    if (path.empty()) return;
    if (::testing::UnitTest::GetInstance()->failed_test_count() > 0) {
      std::printf("kept %s\n", path.c_str());
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::filesystem::path path;
};

}  // namespace install_tests
