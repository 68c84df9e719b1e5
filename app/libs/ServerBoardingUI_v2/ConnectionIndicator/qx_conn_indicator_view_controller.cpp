/*
 * Shows the current connection as an icon and a label, and hides both when there is nothing to
 * show. The first call to view() builds the form, fills it and subscribes to the host's interface
 * notification and to three connectivity keys. Each of these events leads back to setupUI, which
 * reads the connectivity state afresh instead of using what the event carries. A pure function
 * maps link type and signal strength to the content. The controller must be owned by a shared_ptr
 * before view() is called, because subscribing hands out references to itself.
 */
#include "app/libs/ServerBoardingUI_v2/ConnectionIndicator/qx_conn_indicator_view_controller.h"

#include <QtGui/QPixmap>

#include "app/libs/InterfaceHelpers/qx_type_scale.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "ui_QXConnIndicatorViewController.h"

namespace app::server_boarding {
namespace {

// These are the values setupUI reads. A further input would need its key here, or its changes
// would not redraw the indicator.
constexpr const char* kObservedKeys[] = {"signalStrength", "currentDataLinkType", "connected"};

}  // namespace

// Works on a copy and fills in only what the caller left unset, so a supplied connectivity,
// notification center or localizer is kept.
QXConnIndicatorEnvironment QXConnIndicatorEnvironment::resolved() const {
  QXConnIndicatorEnvironment out = *this;
  if (!out.connectivity) out.connectivity = runtime_system::TRGlobal::globalSystem().connectivity();
  if (out.notificationCenter == nullptr)
    out.notificationCenter = &platform::foundation::NotificationCenter::defaultCenter();
  if (!out.localized) out.localized = [](const std::string& key) { return libs::l10n::QXLocalizedStringForKey(key); };
  return out;
}

// Returns nothing for a link type it doesn't know. Strength matters for type 2 alone: type 2 with
// strength 2 gives "WiFiConnected-2", while type 3 gives the Ethernet cable at whatever strength.
// Only the Wi-Fi labels are localized.
std::optional<QXConnIndicatorContent> connIndicatorContent(
    std::uint64_t dataLinkType, std::uint64_t signalStrength,
    const std::function<std::string(const std::string&)>& localized) {
  switch (dataLinkType) {
    case 2:  // WiFi
      switch (signalStrength) {
        case 3:
          return QXConnIndicatorContent{"WiFiConnected-3", localized("sidebar/connection/highQuality")};
        case 2:
          return QXConnIndicatorContent{"WiFiConnected-2", localized("sidebar/connection/mediumQuality")};
        case 1:
          return QXConnIndicatorContent{"WiFiConnected-1", localized("sidebar/connection/lowQuality")};
        // Strength 0 or above 3 has no picture, so the indicator is hidden even though the link is
        // connected.
        default:
          return std::nullopt;
      }
    case 3:
      return QXConnIndicatorContent{"EthernetCable", "Ethernet"};
    case 4:
      return QXConnIndicatorContent{"USBCable", "USB"};
    case 5:
      return QXConnIndicatorContent{"ThunderboltCable", "Thunderbolt"};
    // The bundled stand-in of the system symbol.
    case 6:
      return QXConnIndicatorContent{"dot.radiowaves.left.and.right", "Peer-to-Peer WiFi"};
    default:
      return std::nullopt;
  }
}

// Resolves the environment before construction, because the other methods use connectivity and the
// notification center without checking for null.
std::shared_ptr<QXConnIndicatorViewController> QXConnIndicatorViewController::create(
    QXConnIndicatorEnvironment environment) {
  return std::shared_ptr<QXConnIndicatorViewController>(new QXConnIndicatorViewController(environment.resolved()));
}

QXConnIndicatorViewController::QXConnIndicatorViewController(QXConnIndicatorEnvironment environment)
    : environment_(std::move(environment)) {}

QXConnIndicatorViewController::~QXConnIndicatorViewController() {
  interfaceNotice_.reset();
  // The records hold this controller weakly: gone now, the prune ends them.
  if (observing_) environment_.connectivity->pruneObservers();
  // Deleting null does nothing, so a controller whose view was never built ends cleanly here.
  delete view_.data();
}

QWidget* QXConnIndicatorViewController::view() {
  if (view_) return view_;
  view_ = new QWidget;
  // The form object can be a local: the widgets it creates belong to view_, and the two that are
  // needed later are looked up by name.
  Ui::QXConnIndicatorViewController form;
  form.setupUi(view_);
  labelTextField_ = view_->findChild<QLabel*>(QStringLiteral("labelTextField"));
  iconImageView_ = view_->findChild<QLabel*>(QStringLiteral("iconImageView"));
  // It lies on the graphite or red of these editions, where the default dark text disappears.
  if (const QXBoardingEdition edition = QXBoardingEdition::current(); edition.drawing || edition.olderDrawing) {
    interface_helpers::QXTypeScale::applyLightText(*view_);
  }
  if (labelTextField_) labelTextField_->setFont(interface_helpers::QXTypeScale::bodyFont());
  viewDidLoad();
  return view_;
}

// Draws the present state first, then subscribes. The notification callback captures a weak
// pointer, so the subscription doesn't keep the controller alive.
void QXConnIndicatorViewController::viewDidLoad() {
  setupUI();
  interfaceNotice_ = environment_.notificationCenter->addObserver(
      weak_from_this(), std::string(framework::networking::connectivity::QXHostInterfaceStateDidChangeNotification),
      [weak = weak_from_this()](const platform::foundation::Notification&) {
        if (auto self = weak.lock()) self->setupUI();
      });
  // shared_from_this() throws std::bad_weak_ptr if no shared_ptr owns the controller.
  for (const char* key : kObservedKeys) environment_.connectivity->addObserver(shared_from_this(), key);
  observing_ = true;
}

// The changed key is ignored, since the result depends on all three values together.
void QXConnIndicatorViewController::systemDidChangeKeypath(runtime_system::QXCoreStateSystem&, const std::string&) {
  setupUI();
}

void QXConnIndicatorViewController::setupUI() { setupUIWithDataLink(environment_.connectivity->currentDataLinkType()); }

// Being disconnected overrides the link type: type 3 without a connection still hides both
// widgets.
void QXConnIndicatorViewController::setupUIWithDataLink(std::uint64_t dataLinkType) {
  const bool connected = environment_.connectivity->connected();
  const auto content = connected ? connIndicatorContent(dataLinkType, environment_.connectivity->signalStrength(),
                                                        environment_.localized)
                                 : std::nullopt;
  if (labelTextField_) labelTextField_->setHidden(!content);
  if (iconImageView_) iconImageView_->setHidden(!content);
  // The old text and picture stay in the hidden widgets and are replaced before they are next
  // used.
  if (!content) return;
  if (labelTextField_) labelTextField_->setText(QString::fromStdString(content->label));
  if (iconImageView_) {
    // Without an image name the picture is cleared, or the previous connection's icon would stand
    // beside the new label.
    if (content->imageName)
      setImageNamed(*iconImageView_, *content->imageName);
    else
      iconImageView_->clear();
  }
}

}  // namespace app::server_boarding
