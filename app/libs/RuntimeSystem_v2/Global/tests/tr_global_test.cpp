// The root: the program's one root and its start-up contract (each in a child process, since the
// root lives as long as its process), the editions' node sets, and the store file's path.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"

namespace app::runtime_system::tree_test {
namespace {

// Runs `body` in a child process; the child ends with 0 when it returned true.
template <typename Body>
void inChildProcess(Body body) {
  // In this style gtest starts the test program again for the child instead of only forking, so
  // the child does not begin with a copy of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit skips static destructors and exit handlers, so the child's status depends on the body
  // alone. The empty pattern accepts whatever the child prints.
  EXPECT_EXIT(std::_Exit(body() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(TRGlobalProgramRoot, BeforeSetupStateLogsAndServesARootOverNoHandle) {
  // The body answers with a bool instead of using EXPECT macros, since a failure recorded in the
  // child would not reach the parent's results.
  inChildProcess([] {
    auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
    framework::foundation::testing::LogRecorder log;
    TRGlobal::setupOptions({queue, log.sink(), true, "TessaronDrennor", TRInternalUsers{}});
    if (TRGlobal::currentState() != nullptr) return false;
    TRGlobal& root = TRGlobal::globalSystem();
    const bool once = &TRGlobal::globalSystem() == &root;
    // Counted after both calls above, so the message must come once for the root and not once for
    // each call.
    const bool logged = countOf(log.messages(), "Must call setupState: first") == 1;
    // With no handle the write cannot land: the setter logs the error and the value still reads as
    // false.
    root.connectivity()->setOfficeMode(true);
    const bool refused = !root.connectivity()->officeMode() && contains(log.messages(), "Error setting connectivity.office_mode");
    queue->drain();
    return once && logged && refused && root.core()->runtime() == nullptr && root.identifier() == "G";
  });
}

TEST(TRGlobalProgramRoot, TwoThreadsGetOneRootOverTheStoredHandle) {
  inChildProcess([] {
    auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
    framework::foundation::testing::LogRecorder log;
    sorvik_runtime_handle* handle = nullptr;
    if (sorvik_global_state_new_in_memory(&handle).code != SorvikResultSuccess) return false;
    // The handle has to be stored before the first globalSystem() call, which builds the root. The
    // last check below confirms that the complaint about a missing setupState was not logged.
    TRGlobal::setupState(handle);
    TRGlobal::setupOptions({queue, log.sink(), true, "TessaronDrennor", TRInternalUsers{}});
    TRGlobal* seen[2] = {nullptr, nullptr};
    // Each thread writes only its own slot, and the joins make both writes visible before the
    // slots are compared.
    std::thread first([&] { seen[0] = &TRGlobal::globalSystem(); });
    std::thread second([&] { seen[1] = &TRGlobal::globalSystem(); });
    first.join();
    second.join();
    queue->drain();  // the keyboard's registration, made off the main thread
    TRGlobal& root = *seen[0];
    // Written through the root and read back below through the current entity environment, which
    // shows that the environment serves this same root.
    root.workspace()->setPlatform(2);
    return seen[0] == seen[1] && TRGlobal::currentState() == handle && root.core()->runtime() == handle &&
           root.core()->hasObserverList("keyboard.keymap") && TREntityEnvironmentCurrent()->workspacePlatform() == 2 &&
           !contains(log.messages(), "Must call setupState");
  });
}

TEST_F(TreeTest, EachEditionHasItsWorkspaceChildren) {
  for (const bool drawing : {true, false}) {
    SCOPED_TRACE(drawing);
    TreeOptions options;
    options.drawingEdition = drawing;
    makeTree(options);
    // Taken only after makeTree, which gives this pass its own tree.
    const auto& workspace = *root->workspace();
    EXPECT_NE(workspace.appProfileRepository(), nullptr);
    // One comparison covers both passes: the recent-apps node must exist in the drawing edition
    // and be null in the other.
    EXPECT_EQ(workspace.recentApps() != nullptr, drawing);
    if (drawing) {
      EXPECT_EQ(workspace.recentApps()->prefix(), "workspace.recent_apps");
    }
    EXPECT_EQ(workspace.appProfileRepository()->prefix(), "workspace.app_profile_repository");
  }
}

TEST_F(TreeTest, ThePressureNodeLivesUnderDrawing) {
  const auto& pressure = *root->drawing()->pressure();
  EXPECT_EQ(pressure.prefix(), "drawing.pressure");
  EXPECT_EQ(pressure.core(), root->core()) << "one state object for the whole tree";
  for (const auto& row : TRPressureSystem::kKeyRows) {
    // The closing point matters: without it, a key such as "drawing.pressure_x" would pass as a
    // child of the node.
    EXPECT_TRUE(pressure.keypathForKey(row.property).starts_with("drawing.pressure.")) << row.property;
  }
}

// Folders of the user under a scratch folder for one test.
class ScratchUserFolders {
 public:
  ScratchUserFolders() {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable array rather
    // than a string literal.
    char pattern[] = "/tmp/tr-global-XXXXXX";
    root_ = ::mkdtemp(pattern);
    for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "HOME"}) {
      const char* old = std::getenv(name);
      // A variable that was not set is remembered as nullopt, so the destructor can unset it again
      // instead of leaving it as an empty string.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, (root_ / name).c_str(), 1);
    }
  }
  // The environment belongs to the whole process. Without this, later tests would be sent to
  // folders that no longer exist.
  ~ScratchUserFolders() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name, old->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    std::filesystem::remove_all(root_);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  // The names are string literals, which outlive this object, so plain pointers are enough. The
  // old values are copied because setenv may replace the text getenv pointed to.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(TRGlobalStateSyncPath, NamesTheServerStoreUnderTheUsersFolders) {
  // Must come before the path is asked for, so that the path is built from the scratch folders and
  // not from the real user's.
  const ScratchUserFolders folders;
  framework::foundation::testing::LogRecorder log;
  const platform::foundation::Bundle bundle({"com.tessa-hq.TessaronDrennorMac", "Tessaron Drennor", "", "3.0", "300"},
                                            "/opt/tessaron");
  const auto path = TRGlobal::stateSyncPath(&bundle, log.sink());
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->starts_with(folders.root().string())) << *path;
  EXPECT_FALSE(std::filesystem::exists(*path)) << "nothing is created";

  // The fourth field holds the byte 0xFF, which cannot occur in UTF-8. The answer is then no path
  // at all, with the reason logged.
  const platform::foundation::Bundle unreadable({"com.tessa-hq.TessaronDrennorMac", "T", "", "\xFF", "1"}, "/x");
  EXPECT_EQ(TRGlobal::stateSyncPath(&unreadable, log.sink()), std::nullopt);
  EXPECT_TRUE(contains(log.messages(), "Failed to create app info: "));
}

}  // namespace
}  // namespace app::runtime_system::tree_test
