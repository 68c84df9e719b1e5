/*
 * Fills an environment of small callbacks, builds the one delegate object from it, and registers
 * that object with the selection manager, the display-product state, the encoder and the state
 * tree. Targets such as the host, the menu and the state root are looked up when a callback runs,
 * so they may appear or go later; the encoder adapter is captured once. Two adapters translate the
 * encoder helper and a menu action into the interfaces the delegate uses. The destructor clears
 * the state delegate and removes the key observers.
 */
#include "app/Orivane/Orivane/delegate_wiring.h"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

#include <array>
#include <variant>

#include "app/Orivane/GlobalState/global_state.h"
#include "app/Orivane/Orivane/app_menu.h"
#include "app/Orivane/Orivane/preferences_window_boot.h"
#include "app/Orivane/Orivane/vexa_boot.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "app/libs/SharedUI/Store/tessa_store_controller.h"
#include "framework/Foundation/qx_identity.h"
#include "framework/Networking/Connectivity/API/connectivity_host.h"

namespace app::orivane {
namespace {

using app::selection_manager::QXSelectionManager;

// The facade's figures as numbers; members that are not numbers read 0.
app::stats_ui::QXStatsFigures figuresOf(const sorvik_utils::json::Object& stats) {
  app::stats_ui::QXStatsFigures figures;
  for (const auto& [key, value] : stats) {
    figures[key] = std::visit(
        [](const auto& v) -> double {
          using V = std::decay_t<decltype(v)>;
          // Bool counts as arithmetic in C++, so it is excluded by name: a stored true reads 0,
          // while an integer 3 reads 3.0. The branch has to be `if constexpr`, because the cast
          // would not compile for strings or containers.
          if constexpr (std::is_arithmetic_v<V> && !std::is_same_v<V, bool>) {
            return static_cast<double>(v);
          } else {
            return 0.0;
          }
        },
        value.data());
  }
  return figures;
}

// Passes the encoder calls straight to the shared helper; stats() alone converts, from a JSON
// object to numeric figures. The helper is used without a null check, so an adapter may only be
// made around an existing one, as the DelegateWiring constructor does.
class HelperEncoder final : public DelegateEncoder {
 public:
  explicit HelperEncoder(std::shared_ptr<VideoEncoderHelper> helper) : helper_(std::move(helper)) {}
  void start() override { helper_->start(); }
  void stop() override { helper_->stop(); }
  void pause() override { helper_->pause(); }
  void resume() override { helper_->resume(); }
  void updateScreenSelectionWithSelection(QXScreenSelection::Ptr selection) override {
    helper_->updateScreenSelectionWithSelection(std::move(selection));
  }
  app::stats_ui::QXStatsFigures stats() override { return figuresOf(helper_->stats()); }
  void startRecordingNetworkStats() override { helper_->startRecordingNetworkStats(); }
  void stopRecordingNetworkStats() override { helper_->stopRecordingNetworkStats(); }

 private:
  std::shared_ptr<VideoEncoderHelper> helper_;
};

// Drawn rather than shipped as a file: the program has no picture folder for its menus.
QIcon storeAttentionBadge() {
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so it is cleared before the circle is drawn.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 2));
  painter.setBrush(QColor(0xff, 0x3b, 0x30));
  // The circle spans 7 to 25 and so is centred on 16 in the 32-pixel image; the 2-pixel pen adds
  // one pixel outside, which leaves a clear margin.
  painter.drawEllipse(QRectF(7, 7, 18, 18));
  // Painting has to finish before the image is converted below.
  painter.end();
  return QIcon(QPixmap::fromImage(image));
}

// An item of the application menu; it may go with the menu while a callback holds it.
class AppMenuItemImage final : public DelegateMenuItem {
 public:
  explicit AppMenuItemImage(QAction* item) : item_(item) {}
  void setImage(const std::optional<std::string>& imageName) override {
    if (item_.isNull()) return;
    // An empty name, or one other than the badge's, sets a null icon and so removes the badge.
    item_->setIcon(imageName == kStoreAttentionBadgeImage ? storeAttentionBadge() : QIcon());
  }

 private:
  // QPointer turns null when Qt deletes the action, which is what setImage checks for.
  QPointer<QAction> item_;
};

// The constructor and the destructor both walk this list, so a key added here is observed and
// released alike. It holds pointers to the strings the key functions return by reference; nothing
// is copied.
std::array<const std::string*, 3> observedKeys() {
  return {&newItemsInfoKeyPath(), &clientIdentityKeyPath(), &directLinkWifiPriorityKeyPath()};
}

}  // namespace

DelegateWiring::DelegateWiring(const VideoEncoderBoot& video, std::function<void()> updateDisplayedUI,
                               std::function<std::shared_ptr<DelegateVexaBoarding>()> boarding,
                               std::function<QXAppMenu*()> menu) {
  DelegateCallbackEnvironment env;
  env.updateDisplayedUI = std::move(updateDisplayedUI);
  env.boarding = std::move(boarding);
  env.vexaSessionError = []() -> std::optional<platform::foundation::QXError> {
    // A missing manager and a missing session both read as no error.
    const auto manager = vexaSessionManager();
    const auto session = manager ? manager->session() : nullptr;
    return session ? session->sessionError() : std::nullopt;
  };
  env.dropStatsWindowController = [menu] {
    if (QXAppMenu* found = menu()) found->dropStatsWindowController();
  };
  // Wraps whichever action the menu has at the time of the call; without a menu or the item the
  // answer is null.
  env.accessoriesStoreMenuItem = [menu]() -> std::shared_ptr<DelegateMenuItem> {
    QXAppMenu* found = menu();
    QAction* item = found != nullptr ? found->item("mainMenu/accessories") : nullptr;
    return item != nullptr ? std::make_shared<AppMenuItemImage>(item) : nullptr;
  };
  // Decided once: if the boot has no helper now, the callback answers null for good, even if a
  // helper is made later.
  std::shared_ptr<DelegateEncoder> encoder;
  if (video.helper()) encoder = std::make_shared<HelperEncoder>(video.helper());
  env.encoder = [encoder] { return encoder; };
  env.orivane = [] { return app::runtime_system::TRGlobal::globalSystem().orivane(); };
  env.currentSelection = [] { return QXSelectionManager::shared().screenSelection(); };
  env.setSelection = [](const QXScreenSelection::Ptr& selection) { QXSelectionManager::shared().setScreenSelection(selection); };
  env.screenIdentifier = [](const platform::coregraphics::NSScreen& screen) { return app::selection_manager::identifier(screen); };
  env.virtualDisplayScreen = [] { return QXSelectionManager::shared().productScreen(); };
  env.vexaDisplay = [] { return framework::foundation::VexaDisplay(); };
  env.hostConnected = [] {
    const auto host = framework::networking::connectivity::ConnectivityHost::sharedInstance();
    return host && host->isConnected();
  };
  env.newItemsUrl = [] { return app::shared_ui::store::NewItemsInfoBridge::getFromStateSync().newItemsUrl(); };
  env.clientIdentity = []() -> sorvik_utils::json::Value {
    const auto& root = GlobalState::shared();
    return root && root->appInfo() ? root->appInfo()->clientIdentity() : sorvik_utils::json::Value();
  };
  env.directLinkWifiPriorityEnabled = [] {
    const auto& root = GlobalState::shared();
    return root && root->connectivity() && root->connectivity()->directLinkWifiPriorityEnabled();
  };
  // The environment is moved away here, so its entries must be set above this line. The
  // registrations follow because they hand out the finished object.
  callbacks_ = std::make_shared<QXAppDelegateCallbacks>(std::move(env));

  QXSelectionManager::shared().setDelegate(callbacks_);
  setVexaStateDelegate(callbacks_);
  // The lambda shares ownership of the helper and does not refer to `video`, so a restart does not
  // depend on the boot object still existing.
  if (const auto helper = video.helper()) PreferencesWindowOpener::setRestartEncoder([helper] { helper->restart(); });
  if (video.helper() && video.helper()->encoder()) video.helper()->encoder()->setDelegate(callbacks_);
  if (const auto& root = GlobalState::shared()) {
    for (const std::string* key : observedKeys()) root->addObserverForRawKeyPath(callbacks_, *key);
  }
}

DelegateWiring::~DelegateWiring() {
  setVexaStateDelegate({});
  // The root is fetched again and may be null by now, in which case there is nothing to remove.
  // Removal passes the same object and keys that were registered.
  if (const auto& root = GlobalState::shared()) {
    for (const std::string* key : observedKeys()) root->removeObserverForRawKeyPath(callbacks_, *key);
  }
}

}  // namespace app::orivane
