// What the report's tests share: scratch user folders, a fixed clock, diagnostics that return what
// they are given, and the archive read back member by member (libzip, plus the central directory's
// raw DOS time and date, which libzip only hands out converted to local time).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessa_diagnostics/diagnostic.h"
#include "tessa_diagnostics/reporter.h"
#include "tessa_identity/tessa_identity.h"
#include "tessa_tracing/tests/support.h"

namespace tessa_diagnostics::testing {

using tessa_tracing::testing::file_names;
using tessa_tracing::testing::read_bytes;
using tessa_tracing::testing::TempDir;
using tessa_tracing::testing::utc;

// Sets an environment variable for the life of the object; restores the earlier value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
    ::tzset();
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
    ::tzset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The user's data, log and preferences folders under a scratch folder.
class UserFolders {
 public:
  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::filesystem::path logs() const { return dir_.path() / "state"; }
  std::filesystem::path config() const { return dir_.path() / "config"; }
  std::filesystem::path root() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv data_env_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  ScopedEnv state_env_{"XDG_STATE_HOME", (dir_.path() / "state").string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
};

inline tessa_identity::AppInfo app_info(tessa_identity::AppIdentity app,
                                        tessa_identity::BuildVariant variant = tessa_identity::BuildVariant::Release) {
  const tessa_identity::TessaIdentity identity{variant, app};
  return tessa_identity::AppInfo{"1.2.3", "45", identity.bundle_id(), identity};
}

inline Reporter make_reporter(TimePoint now,
                              tessa_identity::AppInfo info = app_info(tessa_identity::AppIdentity::TessaronDrennor)) {
  return *Reporter::create(std::move(info), [now] { return now; });
}

// Returns a copy of what it was made with, every time.
class FixedDiagnostic final : public Diagnostic {
 public:
  FixedDiagnostic(std::string id, std::expected<DiagnosticOutput, Error> result) :
        id_(std::move(id)), result_(std::move(result)) {}
  std::string id() const override { return id_; }
  std::expected<DiagnosticOutput, Error> run(const Reporter&) const override {
    ++runs;
    return result_;
  }
  mutable int runs = 0;

 private:
  std::string id_;
  std::expected<DiagnosticOutput, Error> result_;
};

struct Member {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t encryption = 0;
  std::uint8_t opsys = 0;
  std::uint32_t mode = 0;  // the Unix mode in the external attributes
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::string bytes;
};

inline std::uint32_t little_endian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// Every member in archive order; none when libzip cannot open the file.
inline std::optional<std::vector<Member>> read_archive(const std::filesystem::path& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (za == nullptr) return std::nullopt;
  std::vector<Member> out;
  const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(za, 0));
  for (zip_uint64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    Member m;
    m.name = st.name;
    m.method = st.comp_method;
    m.encryption = st.encryption_method;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, i, 0, &m.opsys, &attributes);
    m.mode = attributes >> 16;
    m.bytes.resize(st.size);
    if (st.size > 0) {
      zip_file_t* file = zip_fopen_index(za, i, 0);
      zip_fread(file, m.bytes.data(), st.size);
      zip_fclose(file);
    }
    out.push_back(std::move(m));
  }
  zip_discard(za);

  // The central directory follows the members; without an archive comment the end record is the
  // last 22 bytes.
  const auto raw = read_bytes(path);
  std::size_t at = little_endian(raw, raw.size() - 22 + 16, 4);
  for (auto& m : out) {
    m.dos_time = static_cast<std::uint16_t>(little_endian(raw, at + 12, 2));
    m.dos_date = static_cast<std::uint16_t>(little_endian(raw, at + 14, 2));
    at += 46 + little_endian(raw, at + 28, 2) + little_endian(raw, at + 30, 2) + little_endian(raw, at + 32, 2);
  }
  return out;
}

inline std::vector<std::string> member_names(const std::vector<Member>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m.name);
  return out;
}

inline DiagnosticOutput file(std::string name, std::string bytes) {
  return DiagnosticOutput{Data{std::move(bytes)}, std::move(name)};
}
inline DiagnosticOutput folder(std::string name, std::vector<DiagnosticOutput> entries) {
  return DiagnosticOutput{Container{std::move(entries)}, std::move(name)};
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace tessa_diagnostics::testing

namespace tessa_diagnostics::testing {

// Writes `bytes` to `path`, making its folders; with `modified`, sets the modification time.
inline void put_file(const std::filesystem::path& path, const std::string& bytes,
                     std::optional<TimePoint> modified = std::nullopt) {
  std::filesystem::create_directories(path.parent_path());
  kv_db::testing::write_bytes(path, bytes);
  if (!modified) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified->time_since_epoch()).count();
  const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline std::vector<std::string> entry_names(const std::vector<DiagnosticOutput>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// The entries of a diagnostic's output container (none when it is data).
inline std::vector<std::string> entry_names(const DiagnosticOutput& output) {
  const auto* container = std::get_if<Container>(&output.data);
  return container ? entry_names(container->entries) : std::vector<std::string>{};
}

}  // namespace tessa_diagnostics::testing
