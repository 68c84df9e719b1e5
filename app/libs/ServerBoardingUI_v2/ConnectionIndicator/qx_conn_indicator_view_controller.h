// QXConnIndicatorViewController: a small view of how the tablet is connected (an icon and a short
// label by link kind and Wi-Fi quality), hidden while no tablet is connected. It follows the
// connectivity node's "connected", "currentDataLinkType" and "signalStrength" and the host's
// interface notices. A Wi-Fi link whose signal is outside 1-3 shows nothing, like a disconnect.
// Main thread only; observes from the view's load until the controller goes.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"
#include "platform/foundation/notification_center.h"

namespace app::server_boarding {

struct QXConnIndicatorEnvironment {
  std::shared_ptr<runtime_system::TRConnectivitySystem> connectivity;
  platform::foundation::NotificationCenter* notificationCenter = nullptr;
  std::function<std::string(const std::string& key)> localized;

  // Empty fields from the program: the state tree's node, the default center, the text lookup.
  QXConnIndicatorEnvironment resolved() const;
};

// What the indicator shows for a link: none hides it.
struct QXConnIndicatorContent {
  std::optional<std::string> imageName;
  std::string label;
  bool operator==(const QXConnIndicatorContent&) const = default;
};
std::optional<QXConnIndicatorContent> connIndicatorContent(
    std::uint64_t dataLinkType, std::uint64_t signalStrength,
    const std::function<std::string(const std::string&)>& localized);

class QXConnIndicatorViewController final : public runtime_system::QXCoreStateSystemKeypathObserver,
                                            public std::enable_shared_from_this<QXConnIndicatorViewController> {
 public:
  static std::shared_ptr<QXConnIndicatorViewController> create(QXConnIndicatorEnvironment environment = {});
  ~QXConnIndicatorViewController() override;
  QXConnIndicatorViewController(const QXConnIndicatorViewController&) = delete;
  QXConnIndicatorViewController& operator=(const QXConnIndicatorViewController&) = delete;

  // Loads the view on the first call.
  QWidget* view();
  QLabel* labelTextField() const { return labelTextField_; }
  QLabel* iconImageView() const { return iconImageView_; }

  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system, const std::string& keypath) override;

 private:
  explicit QXConnIndicatorViewController(QXConnIndicatorEnvironment environment);
  void viewDidLoad();
  void setupUI();
  void setupUIWithDataLink(std::uint64_t dataLinkType);

  QXConnIndicatorEnvironment environment_;
  platform::foundation::NotificationRegistration interfaceNotice_;
  bool observing_ = false;
  QPointer<QWidget> view_;
  QPointer<QLabel> labelTextField_;
  QPointer<QLabel> iconImageView_;
};

}  // namespace app::server_boarding
