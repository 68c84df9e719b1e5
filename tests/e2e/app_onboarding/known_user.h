// The user defaults of someone who has connected a tablet before and closed the welcome for good:
// with them a launch boots at once and shows discovery, not the first-time set-up. The end-to-end
// programs that are not about onboarding start from these.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace e2e {

inline constexpr const char* kDefaultsFileName = "com.tessa-hq.TessaronDrennorMac.plist";

// Writes the defaults file into the preferences folder `config`, with `extraKeys` (plist XML of
// further keys and values) added.
inline void storeKnownUser(const std::filesystem::path& config, const std::string& extraKeys = "") {
  std::filesystem::create_directories(config);
  std::ofstream(config / kDefaultsFileName)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>QXDidConnectFirstTimeDate_v2</key><date>2026-01-01T00:00:00Z</date>"
         "<key>applicationGuessCanAccessScreen</key><string>000</string>"
         "<key>QXDontShowWelcome</key><true/>"
      << extraKeys << "</dict></plist>\n";
}

}  // namespace e2e
