// The logger handle and sorvik_log. The handle holds the set-up's builder until it starts, then the
// guard that keeps the file writer running; the installed output itself lives for the process.
#include "sorvik/logger.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "sorvik_ffi/core/c_str.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/shared/bundle_id.h"
#include "sorvik_utils/log.h"
#include "tessa_identity/tessa_identity.h"
#include "tessa_tracing/application.h"
#include "tessa_tracing/builder.h"

namespace {

namespace log = sorvik_utils::log;
using tessa_tracing::TessaTracingBuilder;
using tessa_tracing::TessaTracingGuard;

constexpr std::string_view kLoggerTarget = "sorvik_ffi_shared::logger";
constexpr std::string_view kInvalidMessage = "** invalid log message string **";
constexpr std::string_view kFallbackTarget = "TessaApp";

SorvikResult silent_invalid_argument() { return SorvikResult{SorvikResultInvalidArgument, nullptr}; }

// Levels above Trace are read as Trace: the callers never pass one, and more output loses nothing.
tessa_tracing::LevelFilter rule_level(std::uint32_t level) {
  // Values 0 to 5 go through the cast; 6 and above would not name a level of the enum.
  if (level > 5) return log::Level::Trace;
  return tessa_tracing::level_filter(static_cast<tessa_tracing::SorvikLoggerLevel>(level));
}

// For a record zero is read as Info, whereas a rule's zero is passed on to level_filter as it is.
log::Level record_level(std::uint32_t level) { return level == 0 ? log::Level::Info : rule_level(level); }

bool is_utf8(std::string_view text) { return !sorvik_ffi_core::c_str::utf8_error(text); }

// The running program's file name, when it can be read and is UTF-8.
const std::optional<std::string>& executable_name() {
  // Worked out on the first call and kept for the process, a failure included, so later log calls
  // do not read the link again.
  static const std::optional<std::string> name = []() -> std::optional<std::string> {
    std::error_code failed;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return std::nullopt;
    std::string text = program.filename().string();
    if (text.empty() || !is_utf8(text)) return std::nullopt;
    return text;
  }();
  return name;
}

std::terminate_handler previous_terminate = nullptr;

// Runs as the process's terminate handler: it logs the cause, then passes on to the handler that
// was installed before. The abort is reached if there was none or if it returned, as a terminate
// handler must not return.
[[noreturn]] void log_then_terminate() {
  std::string what = "no active exception";
  if (auto current = std::current_exception()) {
    // The exception's type is known only by throwing it again; one not derived from std::exception
    // has no text to log.
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
  }
  log::error(kLoggerTarget, "terminate called: {}", what);
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

void log_boundary_failure(std::string_view target, std::string_view text) {
  log::error(target, "caught panic at the C boundary: {}", text);
}

// Once per process, however many loggers are made.
void install_failure_hook() {
  // A static initialiser runs once even when several threads make loggers together. A second run
  // would store log_then_terminate as its own predecessor, and it would then call itself without
  // end.
  static const bool installed = [] {
    previous_terminate = std::set_terminate(log_then_terminate);
    sorvik_ffi_core::set_boundary_failure_hook(log_boundary_failure);
    return true;
  }();
  (void)installed;
}

}  // namespace

// The active alternative is the handle's whole state: a builder can still be configured, a guard
// means started. Reading the file path works in both.
struct sorvik_logger_t {
  std::variant<TessaTracingBuilder, TessaTracingGuard> state;

  const tessa_tracing::LogFilePath& log_file_path() const {
    if (const auto* builder = std::get_if<TessaTracingBuilder>(&state)) return *builder;
    return std::get<TessaTracingGuard>(state);
  }
  bool started() const { return std::holds_alternative<TessaTracingGuard>(state); }
};

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_logger_init(const char* bundle_identifier, uint32_t base_level,
                                              sorvik_logger_t** out) {
  return sorvik_ffi_core::catch_at_boundary(kLoggerTarget, [&]() -> SorvikResult {
    if (bundle_identifier == nullptr || out == nullptr) return silent_invalid_argument();
    auto bundle = sorvik_ffi_shared::bundle_id_from_cstr(bundle_identifier);
    if (!bundle) {
      // The description is taken before the result is discarded, while its contents may still be
      // read.
      const std::string failure = sorvik_ffi_core::describe(bundle.error());
      sorvik_ffi_core::discard(bundle.error());
      throw std::runtime_error("Invalid bundle_id: " + failure);
    }
    // The split accepts parts without validating them, so the joined text goes through the strict
    // parser, which can still refuse it. The failure hook is installed only after that, and a
    // refused identifier leaves the process's handlers alone.
    auto identity = tessa_identity::TessaIdentity::from_bundle_id_str(bundle->to_string());
    if (!identity) throw std::runtime_error("Invalid bundle_id: " + identity.error().to_string());
    install_failure_hook();
    auto builder = tessa_tracing::application_builder(*identity, rule_level(base_level));
    *out = new sorvik_logger_t{std::move(builder)};
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_logger_set_comp_level(sorvik_logger_t* logger, const char* component,
                                                        uint32_t level) {
  return sorvik_ffi_core::catch_at_boundary(kLoggerTarget, [&]() -> SorvikResult {
    if (logger == nullptr || component == nullptr || logger->started()) return silent_invalid_argument();
    const std::string_view name(component);
    // A component name that is not UTF-8 is skipped and reported as success, so its rule is
    // silently absent.
    if (!is_utf8(name)) return sorvik_ffi_core::success();
    auto& builder = std::get<TessaTracingBuilder>(logger->state);
    // with_target consumes the builder and returns the extended one, which has to be stored back
    // or the rule would be lost.
    builder = std::move(builder).with_target(name, rule_level(level));
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_logger_get_log_file_path(const sorvik_logger_t* logger, char** out_path) {
  return sorvik_ffi_core::catch_at_boundary(kLoggerTarget, [&]() -> SorvikResult {
    if (logger == nullptr || out_path == nullptr) return silent_invalid_argument();
    const auto path = logger->log_file_path().current_log_file_path();
    // Without a current log file the call succeeds and leaves out_path unwritten, so the caller
    // should set it to null beforehand to tell the cases apart. The same holds when the path
    // cannot be made a C string.
    if (!path) return sorvik_ffi_core::success();
    auto text = sorvik_ffi_core::c_str::to_c(path->string(), kLoggerTarget, "logger log file path can't be turned into a C str");
    if (!text) {
      sorvik_ffi_core::discard(text.error());
      return sorvik_ffi_core::success();
    }
    *out_path = *text;
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_logger_start(sorvik_logger_t* logger) {
  return sorvik_ffi_core::catch_at_boundary(kLoggerTarget, [&]() -> SorvikResult {
    if (logger == nullptr || logger->started()) return silent_invalid_argument();
    // Building uses the builder up, so an empty one takes its place and the variant stays valid
    // whichever way the build ends.
    auto builder = std::exchange(std::get<TessaTracingBuilder>(logger->state), TessaTracingBuilder());
    auto guard = std::move(builder).build();
    if (!guard) {
      // Written straight to standard output, because the logging that would carry the line has
      // just failed to start.
      const std::string line = "Error setting up tracing: " + guard.error().to_string() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      return silent_invalid_argument();
    }
    // Only a guard with a file writer has to be kept alive by the handle. Without one the handle
    // stays in the builder state with the empty builder, and started() remains false.
    if (guard->has_file_writer()) logger->state = std::move(*guard);
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT void sorvik_logger_free(sorvik_logger_t* logger) { delete logger; }

SORVIK_EXPORT void sorvik_log(uint32_t level, const char* file, uint32_t line, const char* component,
                              const char* message) {
  const log::Level record = record_level(level);
  // Above every rule's level: dropped before any text is looked at.
  if (message == nullptr || !log::enabled(record)) return;
  try {
    std::string_view target;
    // The target falls back from the component to the program's file name and then to a fixed
    // word, so a record always has one.
    if (component != nullptr && is_utf8(component)) {
      target = component;
    } else if (const auto& program = executable_name()) {
      target = *program;
    } else {
      target = kFallbackTarget;
    }
    // The first check ignored the target; now that it is known, its own rule can still drop the
    // record before the remaining texts are prepared.
    if (!log::enabled(record, target)) return;
    std::optional<std::string_view> file_name;
    if (file != nullptr && is_utf8(file)) {
      const std::string_view path(file);
      const auto slash = path.rfind('/');
      // Keeps only what follows the last slash: "src/net/a.cpp" becomes "a.cpp", and a name
      // without a slash stays whole.
      file_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    }
    const std::string_view text(message);
    // A message that is not UTF-8 is replaced by a fixed text instead of dropped, so its level,
    // target and line still reach the log.
    log::write_foreign(record, target, file_name, line, is_utf8(text) ? text : kInvalidMessage);
  } catch (...) {
    // A log call never fails towards its caller; a record that cannot be built is lost.
  }
}

}  // extern "C"
