/*
 * Starts the engine's logger from stored settings, then feeds lines into it and finds the file
 * they land in. setupCoreLogger depends on its order: create the handle, set component levels,
 * apply the caps, ask for the path, start, and only then log. Levels changed through
 * setLevelForComponent go to the user defaults, where the next set-up reads them.
 * tailDataWithMaxLength uses the path learned at set-up, or one worked out from the process name
 * when there is none.
 */
#include "framework/Foundation/qx_log_manager.h"

#include <errno.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "framework/Foundation/qx_log.h"
#include "framework/Foundation/qx_platform.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "platform/foundation/library_folders.h"
#include "sorvik_utils/log.h"

namespace framework::foundation {
namespace {

namespace log = sorvik_utils::log;

// Published packages whose targets would flood the file; set after the user's rules so these win.
constexpr std::pair<std::string_view, std::uint32_t> kCaps[] = {
    {"sorvik_server::metrics", 2},
    {"tessa_sync_quic::connection", 3},
};

// The program's own copy of the logging facade writes into the engine's log like every other line.
class EngineLogOutput final : public log::Output {
 public:
  // Nothing is filtered here; setupCoreLogger hands the level limit to install_output instead.
  bool admits(log::Level, std::string_view) const override { return true; }
  void write(const log::Record& record) override {
    const std::string target = record.target;
    sorvik_log(static_cast<std::uint32_t>(record.level), nullptr, 0, target.c_str(), record.message.c_str());
  }
};

// The engine calls of set-up that return a result pass through here. A raised panic leaves
// setupCoreLogger at once, with its later steps undone.
void check(SorvikResult result) { framework::runtime::QXSorvikCoreResult(result).raiseIfPanic(); }

}  // namespace

QXLogManager& QXLogManager::sharedManager() {
  static QXLogManager manager(platform::foundation::Bundle::mainBundle(), platform::foundation::standardUserDefaults());
  return manager;
}

QXLogManager::QXLogManager(const platform::foundation::Bundle* bundle,
                           std::shared_ptr<platform::foundation::UserDefaults> defaults) :
    bundle_(bundle), defaults_(std::move(defaults)) {}

void QXLogManager::setupCoreLogger() {
  if (logger_ != nullptr) {
    QXLog(__FILE__, __LINE__, QXLogLevel::Warn, "Logger already setup");
    return;
  }
  const std::string identifier = bundle_ != nullptr ? bundle_->bundleIdentifier() : std::string();
  check(sorvik_logger_init(identifier.c_str(), 3, &logger_));

  // Held back until the logger has started, then written out together.
  std::vector<std::string> component_lines;
  // Info is the floor and a component can only raise it: stored levels 2 and 5 give 5, a lone 1
  // leaves Info. Numbers outside 1 to 5 still go to the engine but do not count here.
  log::Level most_verbose = log::Level::Info;
  if (auto levels = defaults_->dictionaryForKey(kComponentLevelsKey)) {
    for (const auto& [component, value] : *levels) {
      const std::int64_t* number = value.get<std::int64_t>();
      if (number == nullptr) continue;
      const auto level = static_cast<std::uint32_t>(*number);
      if (logger_ != nullptr) check(sorvik_logger_set_comp_level(logger_, component.c_str(), level));
      component_lines.push_back(fmt::format("component '{}' set to {}({})", component, nameForLevel(level), level));
      if (level >= 1 && level <= 5) most_verbose = std::max(most_verbose, static_cast<log::Level>(level));
    }
  }
  // Without a handle, set-up ends before the output is installed. As logger_ is still null, a
  // later call starts over.
  if (logger_ == nullptr) return;
  // data() can serve as a C string because the targets are whole literals, which end in a
  // terminator.
  for (const auto& [target, level] : kCaps) check(sorvik_logger_set_comp_level(logger_, target.data(), level));

  char* path = nullptr;
  check(sorvik_logger_get_log_file_path(logger_, &path));
  if (path != nullptr) {
    // Copied before the engine's own string is given back to it.
    logFilePath_ = path;
    sorvik_string_free(path);
  }
  check(sorvik_logger_start(logger_));
  log::install_output(std::make_shared<EngineLogOutput>(), most_verbose);

  for (const auto& line : component_lines) QXLog(__FILE__, __LINE__, QXLogLevel::Info, "{}", line);
  constexpr std::string_view kRule = "=====================================";
  QXLog(__FILE__, __LINE__, QXLogLevel::Info, "{}", kRule);
  QXLog(__FILE__, __LINE__, QXLogLevel::Info, " {} Version: {} [ {} ]", QXAppName(bundle_), QXVersionString(bundle_),
        QXPlatformString());
  QXLog(__FILE__, __LINE__, QXLogLevel::Info, "{}", kRule);
  QXLog(__FILE__, __LINE__, QXLogLevel::Info, "QXLog [ON]");
}

void QXLogManager::setLevelForComponent(std::int64_t level, std::string_view component) {
  // The whole dictionary is read, changed and written back, so the other components keep their
  // levels.
  auto levels = defaults_->dictionaryForKey(kComponentLevelsKey).value_or(platform::foundation::PlistDictionary{});
  // Cut to 32 bits as in set-up, so the log line names the value that is stored: -1 becomes
  // 4294967295, which is named "Off".
  const auto stored = static_cast<std::uint32_t>(level);
  levels.insert_or_assign(std::string(component), platform::foundation::PlistValue(static_cast<std::int64_t>(stored)));
  defaults_->setObject(platform::foundation::PlistValue(std::move(levels)), kComponentLevelsKey);
  defaults_->synchronize();
  QXLog(__FILE__, __LINE__, QXLogLevel::Info, "component '{}' set to {}({}) for next launch of app", component,
        nameForLevel(stored), stored);
}

std::int64_t QXLogManager::levelForComponent(std::string_view component) const {
  auto levels = defaults_->dictionaryForKey(kComponentLevelsKey);
  if (!levels) return 3;
  const auto found = levels->find(component);
  // A component without an entry and an entry that is not an integer both end up at the default.
  const std::int64_t* number = found != levels->end() ? found->second.get<std::int64_t>() : nullptr;
  return number != nullptr ? *number : 3;
}

std::string_view QXLogManager::nameForLevel(std::int64_t level) { return level_name(level); }

std::optional<std::vector<std::byte>> QXLogManager::tailDataWithMaxLength(std::size_t max_length) const {
  const auto path = logFilePath_ ? std::optional<std::filesystem::path>(*logFilePath_) : fallbackLogFilePath();
  std::error_code failed;
  if (!path || !std::filesystem::exists(*path, failed)) return std::nullopt;
  // Opening at the end lets tellg give the file's size.
  std::ifstream in(*path, std::ios::binary | std::ios::ate);
  if (!in) {
    QXErrorLog(__FILE__, __LINE__, "logFileHandle is nil");
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(in.tellg());
  // With 1000 bytes and a limit of 300, reading starts at 700; a file within the limit is read
  // from 0.
  const std::size_t start = size > max_length ? size - max_length : 0;
  in.seekg(static_cast<std::streamoff>(start));
  std::vector<std::byte> out(size - start);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // The file can change between measuring and reading, so the result keeps only the bytes that
  // arrived.
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

std::optional<std::filesystem::path> QXLogManager::logDirPath() {
  const auto logs = platform::foundation::library_folder(platform::foundation::LibraryFolder::Logs);
  if (!logs) return std::nullopt;
  std::string name;
  for (const char c : std::string_view(program_invocation_short_name)) {
    // tolower is undefined for a negative char, hence the cast to unsigned char. "My App" gives
    // "myapp".
    if (c != ' ') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return *logs / "tessaron" / name;
}

std::optional<std::filesystem::path> QXLogManager::fallbackLogFilePath() {
  auto dir = logDirPath();
  if (!dir) return std::nullopt;
  return *dir / (dir->filename().string() + ".log");
}

}  // namespace framework::foundation
