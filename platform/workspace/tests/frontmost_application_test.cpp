// Resolving a window's process and class: the executable from a /proc-shaped folder, the desktop
// entry when one matches, else the executable's name, else the window's instance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/workspace/frontmost_application.h"

namespace platform::workspace {
namespace {

// Matches by class or by full executable path, so the cases can reach an entry through either one
// alone. The "nameless" entry has an empty name, to make resolve_application fall back to the
// window's class.
class FixedEntries final : public DesktopEntries {
 public:
  std::optional<DesktopEntry> match(const std::string& instance, const std::string& klass,
                                    const std::string& executable) override {
    if (klass == "Krita" || executable == "/opt/krita/bin/krita") return DesktopEntry{"org.kde.krita", "Krita"};
    if (instance == "nameless") return DesktopEntry{"nameless", ""};
    return std::nullopt;
  }
};

TEST(FrontmostApplicationTest, ResolvesIdNameAndExecutable) {
  // The test's own pid in the folder name keeps runs at the same time apart.
  const auto proc = std::filesystem::temp_directory_path() / ("frontmost-proc-" + std::to_string(getpid()));
  std::filesystem::remove_all(proc);
  for (const auto& [pid, exe] : {std::pair{"10", "/usr/bin/sleep"}, std::pair{"11", "/opt/krita/bin/krita"}}) {
    std::filesystem::create_directories(proc / pid);
    // Only the link's target is read, so the programs it names need not be installed.
    std::filesystem::create_symlink(exe, proc / pid / "exe");
  }
  FixedEntries entries;
  const struct {
    std::uint32_t pid;
    const char* instance;
    const char* klass;
    FrontmostApplication expected;
  } cases[] = {
      {10, "probe", "Probe", {"sleep", "Probe", "/usr/bin/sleep", 10, "probe", "Probe"}},
      {11, "krita", "whatever", {"org.kde.krita", "Krita", "/opt/krita/bin/krita", 11, "krita", "whatever"}},
      {12, "krita", "Krita", {"org.kde.krita", "Krita", "", 12, "krita", "Krita"}},  // process gone
      {0, "probe", "Probe", {"probe", "Probe", "", 0, "probe", "Probe"}},           // no _NET_WM_PID
      {12, "nameless", "Nameless", {"nameless", "Nameless", "", 12, "nameless", "Nameless"}},
  };
  // Pid 10 matches no entry and takes its executable's name, 11 matches by executable alone, and
  // 12 has no folder and so no executable. A failed EXPECT_EQ does not leave the loop, so the
  // folder is still removed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance);
    EXPECT_EQ(resolve_application(c.pid, c.instance, c.klass, entries, proc), c.expected);
  }
  std::filesystem::remove_all(proc);
}

// Runs against the entries installed on the machine, so it holds only where none has this class or
// runs a program named "sleep".
TEST(FrontmostApplicationTest, TheSystemEntriesDoNotClaimAPlainTool) {
  const auto entries = system_desktop_entries();
  EXPECT_EQ(entries->match("tessaron-probe", "TessaronProbe", "/usr/bin/sleep"), std::nullopt);
}

}  // namespace
}  // namespace platform::workspace
