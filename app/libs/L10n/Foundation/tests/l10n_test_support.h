// A module of its own for each test: fixture tables, in-memory defaults, a recording notification
// center, a private temporary folder and every log line kept for the checks.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/libs/L10n/Foundation/l10n_module.h"

namespace app::libs::l10n::testing {

// One call of the log callback; the source file and line it also receives are dropped.
struct LogLine {
  QXLogLevel level;
  std::string message;
};

// The installed module points back into this object through the log callback and the notification
// pointer, so the fixture must outlive it. The shared module is process-wide, so only one fixture
// can be in use at a time.
class L10nFixture {
 public:
  explicit L10nFixture(Edition edition = Edition::Other, std::vector<std::string> languages = {"en"}) {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a string
    // literal.
    char pattern[] = "/tmp/l10n-test-XXXXXX";
    dir = ::mkdtemp(pattern);
    std::filesystem::create_directory(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    config.resources = std::filesystem::path(L10N_FIXTURES) / "tables";
    config.bundle_identifier = "com.tessa-hq.TessaronDrennor";
    config.edition = [edition] { return edition; };
    config.language_preferences = std::move(languages);
    config.defaults = defaults;
    config.notifications = &notifications;
    config.runtime_folder = dir / "run";
    config.temporary_folder = dir;
    config.log = [this](QXLogLevel level, std::string_view, int, std::string_view message) {
      lines.push_back({level, std::string(message)});
    };
    install();
  }
  ~L10nFixture() {
    // The module goes first, while the members it refers to still exist.
    L10nModule::replaceShared(nullptr);
    std::filesystem::remove_all(dir);
  }
  // A copy's callback would still write to the original's lines, and both destructors would delete
  // the same folder.
  L10nFixture(const L10nFixture&) = delete;
  L10nFixture& operator=(const L10nFixture&) = delete;

  // A fresh module from `config`, as a new process start would make.
  void install() { L10nModule::replaceShared(std::make_shared<L10nModule>(config)); }

  // Matches the whole message, not a part of it.
  std::size_t count(QXLogLevel level, std::string_view message) const {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
      return line.level == level && line.message == message;
    }));
  }
  std::vector<std::string> messages(QXLogLevel level) const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      if (line.level == level) out.push_back(line.message);
    }
    return out;
  }

  // Replaces a file of the same name. The temporary stream closes at the end of its statement, so
  // the text is on disk before the path is returned.
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir;
  // Shared with each module that install() makes, so stored settings survive a reinstall, as do
  // the notifications and log lines.
  std::shared_ptr<platform::foundation::InMemoryUserDefaults> defaults =
      std::make_shared<platform::foundation::InMemoryUserDefaults>();
  platform::foundation::RecordingNotificationCenter notifications;
  L10nConfig config;
  std::vector<LogLine> lines;
};

}  // namespace app::libs::l10n::testing
