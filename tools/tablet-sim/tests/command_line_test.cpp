// tablet-sim's command line: what it refuses before it goes near a network, and with which status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the real program through the shell once per case and compares its exit status, so argument
// parsing is tested from outside, with the shell splitting each string at its spaces.
TEST(TabletSimCommandLine, RefusalsAndTheirStatus) {
  const char* tool = std::getenv("TABLET_SIM");
  ASSERT_NE(tool, nullptr) << "TABLET_SIM names the program";
  // `run` opens its lasting identity before it reads the key to publish: keep it out of $HOME.
  const auto data = fs::temp_directory_path() / ("tablet-sim-cli-" + std::to_string(::getpid()));
  struct Case {
    std::string arguments;
    int status;  // 2: usage; 1: refused
  };
  // The cases sit close to what is accepted: `--drop-datagrams 256` is one above a byte, and
  // `--mouse-drag 0,0:1` lacks only the second point's comma. The three with status 1 are
  // well-formed command lines whose content is refused: two pairing texts and a key.
  const std::vector<Case> cases = {
      {"", 2},
      {"run", 2},
      {"fly 127.0.0.1", 2},
      {"run --qr", 2},
      {"connect --qr TessaronDrennor/5/h/1-2-3-4/10.0.0.1", 2},
      {"run 127.0.0.1:99999", 2},
      {"run 127.0.0.1 --set", 2},
      {"run 127.0.0.1 --set no-equals-sign", 2},
      {"run 127.0.0.1 --set =true", 2},
      {"connect 127.0.0.1 --set input.pan_enabled=false", 2},
      {"run 127.0.0.1 --service _x._udp", 2},
      {"run 127.0.0.1 --drop-datagrams", 2},
      {"run 127.0.0.1 --drop-datagrams 256", 2},
      {"run 127.0.0.1 --drop-datagrams seven", 2},
      {"run 127.0.0.1 --announce sideways", 2},
      {"run 127.0.0.1 --later", 2},
      {"run 127.0.0.1 --get", 2},
      {"run 127.0.0.1 --mouse-drag", 2},
      {"run 127.0.0.1 --mouse-drag 0,0", 2},
      {"run 127.0.0.1 --mouse-drag 0,0:1", 2},
      {"run 127.0.0.1 --mouse-drag a,0:1,1", 2},
      {"connect 127.0.0.1 --mouse-drag 0,0:1,1", 2},
      {"run 127.0.0.1 --later =true", 2},
      {"connect 127.0.0.1 --later input.pan_enabled=false", 2},
      {"connect 127.0.0.1 --echo", 2},
      {"connect 127.0.0.1 --announce older", 2},
      {"run --qr not-a-pairing-code", 1},
      {"run --qr TessaronDrennor/5/studio/1-2-3-4", 1},
      {"run 127.0.0.1 --set no.such.key=true", 1},
  };
  for (const auto& c : cases) {
    // The assignment in front of the command holds for that one process and leaves the test's own
    // environment as it was.
    const std::string command = "XDG_DATA_HOME=" + data.string() + " " + tool + " " + c.arguments + " 2>/dev/null";
    // system() returns a wait status, not the exit code, so it must pass WIFEXITED before
    // WEXITSTATUS means anything.
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << c.arguments;
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << c.arguments;
  }
  std::error_code ec;
  // With an error_code a failed clean-up does not throw and so cannot fail the test.
  fs::remove_all(data, ec);
}

}  // namespace
