// The stylus's recording layer behind a file, for a test that watches a running program.
#include <chrono>
#include <cstdio>

#include "platform/coregraphics/uinput_stylus.h"

namespace platform::coregraphics {
namespace {

class FileRecordingUinputLayer final : public UinputLayer {
 public:
  explicit FileRecordingUinputLayer(std::string path) : path_(std::move(path)) {}
  ~FileRecordingUinputLayer() override { close(); }

  // The first open truncates; a device made again (the screen changed) appends, so the file
  // keeps every device the program made, with times from the first open.
  bool open_for_writing(const std::string&) override {
    file_ = std::fopen(path_.c_str(), reopened_ ? "a" : "w");
    if (!reopened_) opened_ = std::chrono::steady_clock::now();
    reopened_ = reopened_ || file_ != nullptr;
    return file_ != nullptr;
  }
  bool set_bit(unsigned long request, int code) override { return line("set_bit %lu %d\n", request, code); }
  bool abs_setup(const uinput_abs_setup& setup) override {
    return line("abs_setup %d %d %d\n", setup.code, setup.absinfo.minimum, setup.absinfo.maximum);
  }
  bool dev_setup(const uinput_setup& setup) override { return line("dev_setup %d %s\n", setup.id.bustype, setup.name); }
  bool dev_create() override { return line("%s\n", "dev_create"); }
  bool write_events(std::span<const input_event> events) override {
    const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_).count();
    for (const auto& e : events) {
      if (!line("event %d %d %d %.6f\n", e.type, e.code, e.value, at)) return false;
    }
    return true;
  }
  void close() override {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  template <typename... Args>
  bool line(const char* format, Args... args) {
    if (!file_) return false;
    // Flushed at once: the file is read while the program runs.
    return std::fprintf(file_, format, args...) > 0 && std::fflush(file_) == 0;
  }

  std::string path_;
  std::FILE* file_ = nullptr;
  std::chrono::steady_clock::time_point opened_;
  bool reopened_ = false;
};

}  // namespace

std::unique_ptr<UinputLayer> file_recording_uinput_layer(std::string path) {
  return std::make_unique<FileRecordingUinputLayer>(std::move(path));
}

}  // namespace platform::coregraphics
