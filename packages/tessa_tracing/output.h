// What build installs as the log facade's output: the rule by target in front of both outputs,
// the console line written on the logging thread, and the JSON line handed to the file writer.
#pragma once

#include <cstdio>
#include <memory>

#include "sorvik_utils/log.h"
#include "tessa_tracing/clock.h"
#include "tessa_tracing/lines.h"
#include "tessa_tracing/non_blocking.h"
#include "tessa_tracing/target_filter.h"

namespace tessa_tracing {

class TracingOutput final : public sorvik_utils::log::Output {
 public:
  // `console` (stdout in use) is not owned and must outlive the output; `file` may be null.
  TracingOutput(TargetFilter filter, std::FILE* console, ConsoleStyle style, std::shared_ptr<NonBlocking> file,
                Clock clock) :
      filter_(std::move(filter)), console_(console), style_(style), file_(std::move(file)), clock_(std::move(clock)) {}

  bool admits(sorvik_utils::log::Level level, std::string_view target) const override {
    return filter_.admits(level, target);
  }
  void write(const sorvik_utils::log::Record& record) override;

  const TargetFilter& filter() const { return filter_; }

 private:
  const TargetFilter filter_;
  std::FILE* const console_;
  const ConsoleStyle style_;
  const std::shared_ptr<NonBlocking> file_;
  const Clock clock_;
};

}  // namespace tessa_tracing
