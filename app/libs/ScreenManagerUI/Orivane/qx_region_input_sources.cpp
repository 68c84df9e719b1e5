#include "app/libs/ScreenManagerUI/Orivane/qx_region_input_sources.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>

#include <array>
#include <memory>
#include <string>

#include "platform/coregraphics/x11_input_source.h"

namespace app::screen_manager_ui {
namespace {

namespace cg = platform::coregraphics;

struct SourcedButton {
  cg::XInputButtonEvent event;
  selection_manager::QXInputEventSource source;
  // Judged when the event is read: the ledger holds a post only for a short while, and Qt may
  // hand the mouse event over later.
  bool posted = false;
};

// The last presses and releases; more than a burst of clicks can hold between two Qt deliveries.
constexpr std::size_t kKept = 32;

class InputSourceFilter final : public QAbstractNativeEventFilter {
 public:
  explicit InputSourceFilter(std::unique_ptr<cg::XInputDevices> devices) : devices_(std::move(devices)) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto event = cg::xinput_button_event(message, devices_->opcode());
    if (!event) return false;
    // Asked at each press: devices come and go, and an id may be given to another device.
    const auto button = cg::poster_button(event->detail);
    selection_manager::QXInputEventSource source{devices_->name(event->source_id).value_or(""), button.value_or(0),
                                                 {event->root_x, event->root_y}};
    const bool posted = button && selection_manager::QXEventWasPostedByThisProcess(source);
    kept_[next_++ % kKept] = SourcedButton{*event, std::move(source), posted};
    return false;
  }

  const SourcedButton* find(std::uint32_t time, bool press, std::uint32_t xButton) const {
    for (const auto& entry : kept_) {
      if (entry && entry->event.time == time && entry->event.press == press && entry->event.detail == xButton)
        return &*entry;
    }
    return nullptr;
  }

 private:
  std::unique_ptr<cg::XInputDevices> devices_;
  std::array<std::optional<SourcedButton>, kKept> kept_;
  std::size_t next_ = 0;
};

InputSourceFilter* installed = nullptr;

std::uint32_t xButtonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0;
  }
}

}  // namespace

void QXFollowRegionInputSources() {
  if (installed != nullptr || QGuiApplication::platformName() != "xcb") return;
  auto devices = cg::x_input_devices();
  if (!devices) return;
  // Lives with the application; the filter list is the application's.
  installed = new InputSourceFilter(std::move(*devices));
  QCoreApplication::instance()->installNativeEventFilter(installed);
  QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] {
    delete installed;
    installed = nullptr;
  });
}

namespace {

const SourcedButton* sourced(const QMouseEvent& event) {
  if (installed == nullptr) return nullptr;
  const bool press = event.type() == QEvent::MouseButtonPress || event.type() == QEvent::MouseButtonDblClick;
  if (!press && event.type() != QEvent::MouseButtonRelease) return nullptr;
  return installed->find(static_cast<std::uint32_t>(event.timestamp()), press, xButtonOf(event.button()));
}

}  // namespace

std::optional<selection_manager::QXInputEventSource> QXRegionInputSourceOf(const QMouseEvent& event) {
  const SourcedButton* found = sourced(event);
  return found ? std::optional(found->source) : std::nullopt;
}

bool QXRegionInputWasPostedByThisProcess(const QMouseEvent& event) {
  const SourcedButton* found = sourced(event);
  return found && found->posted;
}

}  // namespace app::screen_manager_ui
