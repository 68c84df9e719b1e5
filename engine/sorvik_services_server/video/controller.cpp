/*
 * Puts the server's one controller behind the interfaces of the header. Each call to `with` locks
 * the shared controller, wraps it in a short-lived view and lends that view to the caller's
 * function, so all access goes through the lock.
 */
#include "sorvik_services_server/video/controller.h"

#include <utility>

namespace sorvik_services_server::video {
namespace {

// Borrows the controller and lives on the stack of one `with` call, so a function given to `with`
// must not keep the reference after it returns.
class OrivaneView final : public RegionController {
 public:
  explicit OrivaneView(sorvik_orivane::Orivane& orivane) : orivane_(orivane) {}
  void update_client_info(const ClientInfo& info) override { orivane_.update_client_info(info); }
  HostRect selection() const override { return orivane_.selection(); }
  std::uint32_t monitor_id() const override { return orivane_.monitor_id().value; }
  TargetSize target_size() const override { return orivane_.target_size(); }
  sorvik_utils::display::DisplaySize capture_size() const override { return orivane_.capture_info().frame_size; }
  std::expected<void, ControllerError> update_monitor_id(std::uint32_t id) override {
    auto updated = orivane_.update_monitor_id(tessa_monitor::id::MonitorId{id});
    // The typed error is reduced to its text here, so callers can show why a switch failed but
    // cannot branch on the cause.
    if (!updated) return std::unexpected(ControllerError{updated.error().to_string()});
    return {};
  }
  void set_retina_mode(bool on) override { orivane_.set_retina_mode(on); }

 private:
  sorvik_orivane::Orivane& orivane_;
};

class OrivaneLock final : public ControllerLock {
 public:
  explicit OrivaneLock(sorvik_orivane::SharedOrivane orivane) : orivane_(std::move(orivane)) {}
  std::expected<void, PoisonError> with(const std::function<void(RegionController&)>& f) const override {
    return orivane_.try_with([&](sorvik_orivane::Orivane& o) {
      OrivaneView view(o);
      f(view);
    });
  }

 private:
  sorvik_orivane::SharedOrivane orivane_;
};

}  // namespace

SharedController orivane_controller(sorvik_orivane::SharedOrivane orivane) {
  return std::make_shared<OrivaneLock>(std::move(orivane));
}

}  // namespace sorvik_services_server::video
