/*
 * Turns a running count into a rate and logs it once an interval has run out. try_log compares the
 * injected clock with due_, and after logging restarts the count and both time marks from the same
 * reading.
 */
#include "sorvik_codec/render_proxy/fps.h"

#include "sorvik_utils/log.h"

namespace sorvik_codec::render_proxy {
namespace {
constexpr std::string_view kFpsTarget = "sorvik_codec::render_proxy::fps";
}  // namespace

// now_ must be initialised before start_, and start_ before due_; the declaration order in the
// class ensures it.
FPS::FPS(std::optional<std::string> name, std::optional<std::chrono::nanoseconds> interval, Now now)
    : name_(name.value_or("Unnamed")),
      interval_(interval.value_or(std::chrono::seconds(1))),
      now_(std::move(now)),
      start_(now_()),
      due_(start_ + interval_) {}

void FPS::try_log() {
  const auto now = now_();
  if (now < due_) return;
  // As a ticker that holds at most one tick: the next falls due one interval after this one.
  due_ = now + interval_;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // For example, 30 counts over 1.5 s give 1.0 + 0.5 and log 20 fps.
  const float seconds =
      static_cast<float>(whole.count()) + static_cast<float>((elapsed - whole).count()) / 1'000'000'000.0f;
  const float rate = static_cast<float>(counter_) / seconds;
  sorvik_utils::log::info(kFpsTarget, "{} - {} fps", name_, rate);
  counter_ = 0;
  start_ = now;
}

}  // namespace sorvik_codec::render_proxy
