/*
 * Sends one message to the localisation service and compares its effects with the message type,
 * the first input byte. The environment's callbacks record into a shared tally instead of changing
 * real settings, and its documents directory is a folder private to this process. Type 0 is judged
 * by the file written there, the other types by how often a callback ran and with what value.
 */
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../quiet_logs.h"
#include "../require.h"
#include "app/libs/L10n/DevTool/qx_l10n_service.h"
#include "framework/Networking/Data/qx_data.h"

namespace {

using app::libs::l10n::QXL10nService;
using app::libs::l10n::QXL10nServiceEnvironment;
using framework::networking::data::QXReadData;
using sorvik_fuzz::require;

// Filled by the environment's callbacks. Storing a strings path has its own mark and is not
// counted in calls, so a type 0 message can be told from the types that act once.
struct Applied {
  int calls = 0;
  bool stored = false;
  std::optional<bool> flag;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size < 1) return 0;
  // The process id keeps parallel fuzzers out of each other's folder. Being static, the path can
  // be used by the documentsDirectory callback without a capture.
  static const auto folder = std::filesystem::temp_directory_path() / ("fuzz-l10n-" + std::to_string(::getpid()));
  // A strings file left by an earlier input would fail the check that other types write none.
  std::filesystem::remove_all(folder);
  Applied applied;
  QXL10nServiceEnvironment env;
  env.setDoubleLengthEnabled = [&](bool on) { ++applied.calls, applied.flag = on; };
  env.setXxxEnabled = [&](bool on) { ++applied.calls, applied.flag = on; };
  env.toggleFastAnimations = [&] { ++applied.calls; };
  env.reset = [&] { ++applied.calls; };
  env.postStateZeroReset = [&] { ++applied.calls; };
  env.resetAllUserDefaults = [&] { ++applied.calls; };
  env.setDevStringsPath = [&](const std::optional<std::filesystem::path>&) {
    applied.stored = true;
    return true;
  };
  env.documentsDirectory = [] { return folder; };
  env.log = [](auto, auto, auto, const auto&) {};
  QXL10nService service(env);

  const std::uint8_t type = data[0];
  const auto message = QXReadData::readDataWithBytes(data + 1, size - 1);
  service.streamDidReceiveMessage(message, type);

  const auto file = folder / app::libs::l10n::kQXL10nReceivedStringsFileName;
  if (type == 0) {
    // Decompressed again from the raw input, apart from the object the service was given, so the
    // expectation does not depend on what the service did with its own.
    const auto expected = QXReadData::readDataWithBytes(data + 1, size - 1)->uncompressedReadData();
    require(applied.stored == (expected != nullptr), "a strings file is kept exactly when it decompresses");
    if (expected) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto want = expected->dataNoCopy();
      require(bytes == std::string(reinterpret_cast<const char*>(want.data()), want.size()), "the file holds the bytes");
      // 16u << 20 is 16,777,216 bytes, counted after decompression, so a small message cannot grow
      // into a larger file.
      require(bytes.size() <= (16u << 20), "no more than 16 MiB is written");
    }
  } else {
    require(!std::filesystem::exists(file) && !applied.stored, "only a type 0 message writes a file");
    // Type 6 must make one call, type 7 none.
    require(applied.calls == (type <= 6 ? 1 : 0), "types 1 to 6 act once, others not at all");
    // A missing byte counts as off: input 01 alone must give false, 01 05 must give true.
    if (type == 1 || type == 2) require(*applied.flag == (size > 1 && data[1] != 0), "a switch follows its byte");
  }
  return 0;
}
