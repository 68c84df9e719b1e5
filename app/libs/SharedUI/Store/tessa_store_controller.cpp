/*
 * Reads the shop record out of a state tree and drives a warehouse handle through the function
 * pointers of its environment: created in the constructor, polled from a task, marked on the shop
 * action and freed in the destructor. A record read goes from the key path through typedValue() to
 * the codec below, which hands over to kNewItemsInfoRecord. A poll task holds its own copies and a
 * share of the Warehouse, so it may outlive the controller. An error from marking is logged and
 * does not stop the address from being opened.
 */
#include "app/libs/SharedUI/Store/tessa_store_controller.h"

#include <thread>

#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/StateSync/key_access.h"
#include "platform/workspace/applications.h"
#include "sorvik_utils/json/record.h"
#include "sorvik_utils/url_scheme.h"

#ifndef TESSA_STORE_HOST
#define TESSA_STORE_HOST ""
#endif

namespace app::shared_ui::store {
namespace {

// Ties JSON names to fields. A record without "new_items_url" decodes with that optional empty,
// and names not listed here, such as "new_items_timestamp", are passed over.
constexpr auto kNewItemsInfoRecord = sorvik_utils::json::record<NewItemsInfo>(
    "NewItemsInfo", sorvik_utils::json::member("new_items_url", &NewItemsInfo::newItemsUrl),
    sorvik_utils::json::member("default_url", &NewItemsInfo::defaultUrl));

using framework::foundation::QXLogLevel;
using framework::runtime::QXSorvikCoreResult;

}  // namespace
}  // namespace app::shared_ui::store

// A specialization has to stand in a namespace that encloses the template, hence the break out of
// app::shared_ui::store. It must also come before the first use of the codec for this type, in
// decodeNewItemsInfo().
template <>
struct sorvik_utils::json::codec::Codec<app::shared_ui::store::NewItemsInfo> {
  static void write(Writer& w, const app::shared_ui::store::NewItemsInfo& v) {
    app::shared_ui::store::kNewItemsInfoRecord.write(w, v);
  }
  static reader::Result<app::shared_ui::store::NewItemsInfo> read(Reader& r) {
    return app::shared_ui::store::kNewItemsInfoRecord.read(r);
  }
};

namespace app::shared_ui::store {

NewItemsInfo NewItemsInfo::defaultValue() {
  return {std::nullopt, std::string(TESSA_STORE_HOST) + "/collections/shop-tessaron"};
}

std::optional<NewItemsInfo> decodeNewItemsInfo(std::string_view json) {
  auto decoded = sorvik_utils::json::decode_from<NewItemsInfo>(json);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

NewItemsInfo readNewItemsInfo(sorvik_runtime_handle* state) {
  return state_sync::key_access::typedValue<NewItemsInfo>(state, std::string(kNewItemsInfoKeyPath).c_str());
}

// Takes a snapshot: later changes to the tree do not show in a bridge already made.
NewItemsInfoBridge NewItemsInfoBridge::getFromStateSync() {
  NewItemsInfoBridge bridge;
  bridge.info_ = readNewItemsInfo(runtime_system::TRGlobal::currentState());
  return bridge;
}

std::string sorvikErrorDescription(const QXSorvikCoreResult& result) {
  // Code 4294967295 with the message "warehouse can't be null" gives "sorvik error 4294967295:
  // warehouse can't be null".
  std::string text = "sorvik error " + std::to_string(result.code());
  if (const auto message = result.message()) text += ": " + *message;
  return text;
}

std::string storeButtonImageName(bool badged, bool pressed) {
  // The order of the suffixes is part of the resource name that the button loads: badged and
  // pressed gives "StoreBagDarkBadgedPressed".
  return std::string(badged ? "StoreBagDarkBadged" : "StoreBagDark") + (pressed ? "Pressed" : "");
}

bool parsesAsURL(const std::string& address) {
  return !sorvik_utils::url::scheme_of(address).empty() && !sorvik_utils::url::has_blank_or_control(address);
}

bool isOpenableShopURL(const std::string& address) { return sorvik_utils::url::is_web_url(address); }

TessaStoreController& TessaStoreController::shared() {
  // A function-local static is initialized once even when threads race to it, and is destroyed at
  // normal program exit, where the destructor may wait for a poll.
  static TessaStoreController controller([] {
    TessaStoreEnvironment environment;
    environment.state = [] { return runtime_system::TRGlobal::currentState(); };
    environment.runInBackground = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
    environment.openURL = [](const std::string& url) { return platform::workspace::open_url(url); };
    return environment;
  }());
  return controller;
}

// log_ is built from the member environment_, because the parameter has been moved from by then.
// This relies on environment_ being declared before log_.
TessaStoreController::TessaStoreController(TessaStoreEnvironment environment)
    : environment_(std::move(environment)), log_(environment_.log) {
  const QXSorvikCoreResult result(
      environment_.warehouseNew(environment_.state ? environment_.state() : nullptr, &warehouse_->handle));
  if (result.isError()) {
    // Forced to null whatever the failed call wrote, so the destructor frees nothing. Later polls
    // and marks pass this null on and log the error they get back.
    warehouse_->handle = nullptr;
    log_.write(QXLogLevel::Error, "error creating FFI Warehouse controller: " + sorvikErrorDescription(result));
    result.raiseIfPanic();
  }
}

TessaStoreController::~TessaStoreController() {
  // Waits for a poll in progress: quitting during one must not free the handle under it.
  std::lock_guard held(warehouse_->lock);
  // Set even when creation failed and there is no handle, so a late poll returns early in that
  // case too.
  warehouse_->released = true;
  if (!warehouse_->handle) return;
  const QXSorvikCoreResult result(environment_.warehouseFree(warehouse_->handle));
  if (result.isError())
    log_.write(QXLogLevel::Error, "error releasing FFI Warehouse controller: " + sorvikErrorDescription(result));
  warehouse_->handle = nullptr;
}

void TessaStoreController::pollNetwork() {
  // Captures copies and not `this`, since the task may run after the controller is gone. The lock
  // is held for the whole network call, which is what makes the destructor wait.
  auto poll = [pollNetwork = environment_.pollNetwork, warehouse = warehouse_, log = log_] {
    std::lock_guard held(warehouse->lock);
    if (warehouse->released) return;
    log.write(QXLogLevel::Info, "Polling warehouse network");
    const QXSorvikCoreResult result(pollNetwork(warehouse->handle));
    if (result.isError())
      log.write(QXLogLevel::Error, "failed to poll warehouse network: " + sorvikErrorDescription(result));
  };
  // Without a background runner the poll runs right here and blocks the caller.
  if (environment_.runInBackground) environment_.runInBackground(std::move(poll));
  else poll();
}

void TessaStoreController::onAction() {
  // Read before marking, because marking clears the new-items address from the record; read
  // afterwards, the click would open the default address instead.
  const NewItemsInfo info = readNewItemsInfo(environment_.state ? environment_.state() : nullptr);
  // The default stands in only for an absent address. A new-items address that is refused below
  // does not fall back to it, and nothing opens.
  const std::string address = info.newItemsUrl.value_or(info.defaultUrl);
  // The main thread owns the handle's lifetime, and marking may run beside a poll.
  const QXSorvikCoreResult marked(environment_.markNewItemsAsSeen(warehouse_->handle));
  if (marked.isError())
    log_.write(QXLogLevel::Error, "failed to mark Accessories Store items as seen: " + sorvikErrorDescription(marked));
  if (!parsesAsURL(address)) {
    log_.write(QXLogLevel::Error, "failed to open Store URL (" + address + "), is it well formed?");
    return;
  }
  if (!isOpenableShopURL(address)) {
    log_.write(QXLogLevel::Error, "refused to open Store URL (" + address + "): only http and https addresses open");
    return;
  }
  // With no openURL set, nothing opens and nothing is logged.
  if (environment_.openURL && !environment_.openURL(address))
    log_.write(QXLogLevel::Error, "failed to open Store URL (" + address + ")");
}

}  // namespace app::shared_ui::store
