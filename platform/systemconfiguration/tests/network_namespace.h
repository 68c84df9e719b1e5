// Runs one test of the calling program again inside a network namespace of its own, made and
// removed here (root and iproute2 needed), so that it may add links and addresses freely. The
// child finds the variable `childVariable` set; the parent checks that the child passed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace network_namespace {

// The command's exit status, its output discarded.
inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The command's output and whether it exited with 0.
inline std::pair<std::string, bool> capture_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {out, false};
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  return {out, ::pclose(pipe) == 0};
}

struct ChildRun {
  std::optional<std::string> skipped;  // why the namespace could not be made
  std::string output;
  bool passed = false;
};

// Runs `test` (a --gtest_filter pattern) of this program in a fresh namespace.
inline ChildRun run_in_namespace(const std::string& childVariable, const std::string& test) {
  if (::geteuid() != 0) return {"needs root to make a network namespace", {}, false};
  if (run("command -v ip") != 0) return {"ip is not installed", {}, false};
  const std::string ns = "sct" + std::to_string(::getpid());
  if (run("ip netns add " + ns) != 0) return {"network namespaces cannot be made here", {}, false};
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ChildRun result;
  auto [output, exited_cleanly] =
      capture_output(childVariable + "=1 ip netns exec " + ns + " " + self + " --gtest_filter=" + test + " 2>&1");
  run("ip netns del " + ns);
  result.output = std::move(output);
  // A sanitizer's report fails the child's exit status even when its test passed.
  result.passed = exited_cleanly && result.output.find("[  PASSED  ] 1 test") != std::string::npos;
  return result;
}

// For a test that runs over the kernel inside a namespace, called from its SetUp: in the parent,
// runs the current test again in a fresh namespace, takes the child's result (or skips, saying
// why) and sets `delegated`, so that the body returns at once; in the child (the variable set) the
// body runs.
inline void run_in_namespace_from_set_up(const std::string& childVariable, bool& delegated) {
  delegated = std::getenv(childVariable.c_str()) == nullptr;
  if (!delegated) return;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto child = run_in_namespace(childVariable, std::string(test->test_suite_name()) + "." + test->name());
  if (child.skipped) GTEST_SKIP() << *child.skipped;
  EXPECT_TRUE(child.passed) << child.output;
}

}  // namespace network_namespace
