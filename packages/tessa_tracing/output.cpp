#include "tessa_tracing/output.h"

namespace tessa_tracing {

void TracingOutput::write(const sorvik_utils::log::Record& record) {
  const TimePoint now = clock_();
  {
    thread_local std::string line;
    line.clear();
    append_console_line(line, record, now, style_);
    // One call per line, so that lines of different threads never interleave.
    std::fwrite(line.data(), 1, line.size(), console_);
    std::fflush(console_);
  }
  if (file_) {
    std::string line;
    append_json_line(line, record, now);
    file_->write(std::move(line));
  }
}

}  // namespace tessa_tracing
