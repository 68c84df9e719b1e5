/*
 * Answers callbacks by reaching each collaborator through the environment's functions, any of
 * which may be unset. A selection change first stops the encoder, then copies the new selection to
 * the orivane object and restarts the encoder on it, with restarts kept a minimum interval apart.
 * An encoder start can in turn replace the selection when the client's display size differs from
 * the stored one. Work that may arrive off the main thread is posted with a copy of the
 * environment.
 */
#include "app/Orivane/Orivane/delegate_callbacks.h"

#include <fmt/format.h>

#include <utility>

#include "app/Orivane/GlobalState/global_state.h"
#include "framework/Foundation/qx_log.h"
#include "sorvik_utils/log.h"

namespace app::orivane {
namespace {

using framework::foundation::QXLog;
using framework::foundation::QXLogLevel;

}  // namespace

// Built once and returned by reference, so the comparisons on every key change make no new string.
const std::string& newItemsInfoKeyPath() {
  static const std::string path(GlobalState::AccessoriesWarehouse::newItemsInfoKey());
  return path;
}
const std::string& clientIdentityKeyPath() {
  static const std::string path(GlobalState::AppInfo::clientIdentityKey());
  return path;
}
const std::string& directLinkWifiPriorityKeyPath() {
  static const std::string path(GlobalState::Connectivity::directLinkWifiPriorityEnabledKey());
  return path;
}

QXAppDelegateCallbacks::QXAppDelegateCallbacks(DelegateCallbackEnvironment environment) : env_(std::move(environment)) {
  // Later code uses the queue without a null check, so it has to be set here.
  if (!env_.mainQueue) env_.mainQueue = platform::dispatch::main_queue();
}

// The pending block holds a bare `this`, so it must not run after destruction.
QXAppDelegateCallbacks::~QXAppDelegateCallbacks() { spacingEnd_.cancel(); }

// Looks the encoder up anew for each call, so one made later is found, and does nothing when there
// is none. The local shared pointer keeps the encoder alive until the call returns.
template <typename Call>
void QXAppDelegateCallbacks::withEncoder(Call call) const {
  if (!env_.encoder) return;
  if (const auto encoder = env_.encoder()) call(*encoder);
}

void QXAppDelegateCallbacks::selectionManagerSelectionWillChangeWithSm(app::selection_manager::QXSelectionManager&) {
  // During the spacing the owed restart stops it; the stream goes on until then.
  if (!restartSpacing_) withEncoder([](DelegateEncoder& encoder) { encoder.stop(); });
}

void QXAppDelegateCallbacks::selectionManagerNewSelectionSetWithSm(app::selection_manager::QXSelectionManager&) {
  if (!env_.screenManager) return;
  if (const auto screenManager = env_.screenManager()) screenManager->onSelectionManagerNewSelectionSet();
}

void QXAppDelegateCallbacks::selectionManagerSelectionDidChangeWithSm(app::selection_manager::QXSelectionManager&) {
  const QXScreenSelection::Ptr selection = env_.currentSelection ? env_.currentSelection() : nullptr;
  if (const auto orivane = env_.orivane ? env_.orivane() : nullptr) {
    // Without a selection the identifier stays empty and the frame and size below are zero, which
    // clears what the previous selection left.
    std::string identifier;
    if (selection && selection->screen() && env_.screenIdentifier) identifier = env_.screenIdentifier(*selection->screen());
    orivane->setScreenIdentifier(identifier);
    orivane->setSelectedFrame(selection ? selection->frame() : framework::foundation::CGRect{});
    orivane->setClientSize(selection ? selection->clientSize() : framework::foundation::CGSize{});
  }
  // Comes after the writes above, so the encoder restarts with the orivane object already
  // describing the new selection.
  restartEncoderSpaced();
  if (env_.updateDisplayedUI) env_.updateDisplayedUI();
}

// The first change restarts at once; later ones within the interval only set a flag. With an
// interval T, changes at 0, 0.2T and 0.6T give two restarts, at 0 and at about T.
void QXAppDelegateCallbacks::restartEncoderSpaced() {
  if (restartSpacing_) {
    restartOwed_ = true;
    return;
  }
  restartEncoderNow();
}

void QXAppDelegateCallbacks::restartEncoderNow() {
  // Both flags are set before the encoder is touched, so a change reported during the calls below
  // is owed rather than starting a nested restart.
  restartOwed_ = false;
  restartSpacing_ = true;
  // Needed even though the will-change callback also stops the encoder: during the spacing that
  // callback leaves it running, so an owed restart finds it active.
  withEncoder([](DelegateEncoder& encoder) { encoder.stop(); });
  // Read at restart time, so an owed restart uses the latest selection and skips those in between.
  // It may be null, which is passed on as it is.
  const QXScreenSelection::Ptr selection = env_.currentSelection ? env_.currentSelection() : nullptr;
  withEncoder([&](DelegateEncoder& encoder) { encoder.updateScreenSelectionWithSelection(selection); });
  withEncoder([](DelegateEncoder& encoder) { encoder.start(); });
  spacingEnd_ = env_.mainQueue->postAfter(env_.minEncoderRestartInterval, [this] {
    restartSpacing_ = false;
    // An owed restart opens a new interval of its own, so steady changes keep restarting the
    // encoder at the spaced rate. With nothing owed, the next change restarts at once.
    if (restartOwed_) restartEncoderNow();
  });
}

// Refuses while a display-product display is in use or the host is not connected. An unset
// vexaDisplay counts as no such display, an unset hostConnected as not connected.
bool QXAppDelegateCallbacks::screenManagerShouldActivate() {
  if (env_.vexaDisplay && env_.vexaDisplay()) return false;
  if (!env_.hostConnected || !env_.hostConnected()) return false;
  const auto selection = env_.currentSelection ? env_.currentSelection() : nullptr;
  const auto virtualScreen = env_.virtualDisplayScreen ? env_.virtualDisplayScreen() : std::nullopt;
  const std::optional<platform::coregraphics::NSScreen> selected = selection ? selection->screen() : std::nullopt;
  // Selecting the virtual display's own screen gives false. Two empty values also compare equal,
  // so no selection and no virtual display give false as well.
  return selected != virtualScreen;
}

void QXAppDelegateCallbacks::screenManagerAnimationWillBegin() {
  withEncoder([](DelegateEncoder& encoder) { encoder.pause(); });
}

void QXAppDelegateCallbacks::screenManagerAnimationDidEnd() {
  withEncoder([](DelegateEncoder& encoder) { encoder.resume(); });
}

void QXAppDelegateCallbacks::videoEncoderServiceWillStart(app::codec::QXVideoEncoderService& service,
                                                          const framework::foundation::QXDisplaySize& clientDisplaySize) {
  encoderWillStartWithClientDisplaySize(clientDisplaySize, fmt::format("<QXVideoEncoderService: {}>", fmt::ptr(&service)));
}

void QXAppDelegateCallbacks::encoderWillStartWithClientDisplaySize(
    const framework::foundation::QXDisplaySize& clientDisplaySize, const std::string& serviceDescription) {
  // Once an encoder restart, which a tablet can cause a few times a second.
  static sorvik_utils::log::RateLimit willStart;
  // The limiter is static, so its limit is shared by all instances and services.
  if (auto line = willStart.admitted([&] { return "Server: videoEncoderServiceWillStart service: " + serviceDescription; })) {
    QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Info, "{}", *line);
  }
  // The selection lives on the main thread: read and replace it there.
  env_.mainQueue->post([env = env_, size = clientDisplaySize.size] {
    const auto selection = env.currentSelection ? env.currentSelection() : nullptr;
    if (!selection) return;
    const framework::foundation::CGSize logical{static_cast<double>(size.width), static_cast<double>(size.height)};
    // Ends the cycle: a replaced selection can restart the encoder, which reports its start again,
    // and this time the sizes match.
    if (logical == selection->clientSize()) return;
    if (auto centred = QXScreenSelection::screenSelectionCenteredOnScreenSelection(*selection, logical); centred && env.setSelection) {
      env.setSelection(centred);
    }
  });
}

void QXAppDelegateCallbacks::vexaStateDidChange(std::uint64_t state) {
  // The state is the one reported, while the session error is read only when the block runs.
  env_.mainQueue->post([env = env_, state] {
    if (const auto boarding = env.boarding ? env.boarding() : nullptr) {
      boarding->setVexaBoardingError(env.vexaSessionError ? env.vexaSessionError() : std::nullopt);
      boarding->vexaStateDidChange(state);
    }
    if (env.updateDisplayedUI) env.updateDisplayedUI();
  });
}

app::stats_ui::QXStatsFigures QXAppDelegateCallbacks::dataForStatsWindowController(app::stats_ui::QXStatsWindowController&) {
  // Without an encoder the window gets default figures.
  app::stats_ui::QXStatsFigures figures;
  withEncoder([&](DelegateEncoder& encoder) { figures = encoder.stats(); });
  return figures;
}

void QXAppDelegateCallbacks::statsWindowControllerDidClose(app::stats_ui::QXStatsWindowController&) {
  if (env_.dropStatsWindowController) env_.dropStatsWindowController();
}

void QXAppDelegateCallbacks::statsWindowControllerDidStartRecording(app::stats_ui::QXStatsWindowController&) {
  withEncoder([](DelegateEncoder& encoder) { encoder.startRecordingNetworkStats(); });
}

void QXAppDelegateCallbacks::statsWindowControllerDidStopRecording(app::stats_ui::QXStatsWindowController&) {
  withEncoder([](DelegateEncoder& encoder) { encoder.stopRecordingNetworkStats(); });
}

void QXAppDelegateCallbacks::keyPathDidChangeWithStateSync(const std::shared_ptr<app::state_sync::StateSyncRoot>&,
                                                           const std::string& keyPath) {
  // Called only inside the branches that need it, so other keys do not touch the manager. The
  // shared instance stands in when the environment names no getter.
  const auto esManager = [this] { return env_.esManager ? env_.esManager() : ESManager::sharedInstance(); };
  if (keyPath == newItemsInfoKeyPath()) {
    // The badge depends on a URL being present, not on its text; when the URL goes away the image
    // is cleared.
    const bool badged = env_.newItemsUrl && env_.newItemsUrl().has_value();
    if (const auto item = env_.accessoriesStoreMenuItem ? env_.accessoriesStoreMenuItem() : nullptr) {
      item->setImage(badged ? std::optional<std::string>(kStoreAttentionBadgeImage) : std::nullopt);
    }
  } else if (keyPath == clientIdentityKeyPath()) {
    // The peer-to-peer layer runs on every supported desktop, so the newer branch always holds.
    esManager()->checkPeerSupportedServicesWithPeerInfo(env_.clientIdentity ? env_.clientIdentity()
                                                                            : sorvik_utils::json::Value());
  } else if (keyPath == directLinkWifiPriorityKeyPath()) {
    // An unset reader counts as not preferred, and that value is still passed to the manager.
    const bool preferred = env_.directLinkWifiPriorityEnabled && env_.directLinkWifiPriorityEnabled();
    QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Info, "p2pWirelessPreferred changed: {}", preferred ? 1 : 0);
    esManager()->p2pWirelessPreferredDidChangeWithP2pWirelessPreferred(preferred);
  }
}

}  // namespace app::orivane
