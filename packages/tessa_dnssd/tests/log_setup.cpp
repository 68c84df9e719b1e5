// Sets the logging facade up on the main thread before any test starts a worker: the first line
// logged creates spdlog's logger, and when that happens on a detached worker, ThreadSanitizer
// rightly pairs it with spdlog's teardown at exit, which nothing orders after the worker.
#include <gtest/gtest.h>

#include "sorvik_utils/log.h"

namespace {

class LogSetup final : public ::testing::Environment {
 public:
  void SetUp() override { sorvik_utils::log::write(sorvik_utils::log::Level::Trace, "tessa_dnssd::tests", "start"); }
};

[[maybe_unused]] ::testing::Environment* const log_setup = ::testing::AddGlobalTestEnvironment(new LogSetup);

}  // namespace
