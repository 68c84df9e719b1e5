// Runs the system's edid-decode on bytes and reports what it said, for tests that check our
// generated EDIDs against an independent reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tessa_edid::testing {

struct DecodeResult {
  int exit_code = 0;
  std::string output;
};

inline bool edid_decode_available() {
  return std::system("command -v edid-decode >/dev/null 2>&1") == 0;
}

// `edid-decode --check` on the bytes; nullopt when the tool could not be run.
inline std::optional<DecodeResult> edid_decode(const std::vector<std::uint8_t>& bytes) {
  char path[] = "/tmp/tessa_edid_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string cmd = std::string("edid-decode --check ") + path + " 2>&1";
  DecodeResult result;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) result.output.append(buf, n);
    const int status = pclose(p);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::remove(path);
  return result;
}

}  // namespace tessa_edid::testing
