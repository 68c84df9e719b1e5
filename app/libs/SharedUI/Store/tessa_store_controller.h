// SharedUI/Store: the accessories shop. TessaStoreController owns the framework's warehouse
// handle, polls the news feed once per launch off the main thread, and on the shop action marks
// the new items as seen before opening the address: the record's new-items address when it has
// one, else its default address. The address comes from a downloaded document, so only http and
// https addresses are opened. NewItemsInfo is the stored record, its default (the shop host is a
// build setting) whenever it cannot be read or decoded.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Foundation/qx_log_sink.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "sorvik/accessories.h"
#include "sorvik/runtime.h"

namespace app::shared_ui::store {

inline constexpr std::string_view kNewItemsInfoKeyPath = "accessories_warehouse.new_items_info";

struct NewItemsInfo {
  std::optional<std::string> newItemsUrl;
  std::string defaultUrl;
  static NewItemsInfo defaultValue();
  friend bool operator==(const NewItemsInfo&, const NewItemsInfo&) = default;
};

// The record of a JSON text; none when it does not decode (a missing "default_url" included).
std::optional<NewItemsInfo> decodeNewItemsInfo(std::string_view json);
// The stored record; its default, after the reader's Error line, when it cannot be had.
NewItemsInfo readNewItemsInfo(sorvik_runtime_handle* state);

class NewItemsInfoBridge {
 public:
  static NewItemsInfoBridge getFromStateSync();
  const std::optional<std::string>& newItemsUrl() const { return info_.newItemsUrl; }
  const std::string& defaultUrl() const { return info_.defaultUrl; }

 private:
  NewItemsInfo info_;
};

// "sorvik error <code as unsigned 32-bit>" and, with a message, ": <message>".
std::string sorvikErrorDescription(const framework::runtime::QXSorvikCoreResult& result);

struct TessaStoreEnvironment {
  std::function<sorvik_runtime_handle*()> state;
  SorvikResult (*warehouseNew)(const sorvik_runtime_handle*, tessa_accessories_warehouse_t**) =
      &tessa_accessories_warehouse_new;
  SorvikResult (*pollNetwork)(const tessa_accessories_warehouse_t*) = &tessa_accessories_warehouse_poll_network;
  SorvikResult (*markNewItemsAsSeen)(const tessa_accessories_warehouse_t*) =
      &tessa_accessories_warehouse_mark_new_items_as_seen;
  SorvikResult (*warehouseFree)(tessa_accessories_warehouse_t*) = &tessa_accessories_warehouse_free;
  // Runs the poll on a background queue of utility priority.
  std::function<void(std::function<void()>)> runInBackground;
  std::function<bool(const std::string& url)> openURL;
  framework::foundation::QXLogSink log;
};

class TessaStoreController {
 public:
  // The program's one controller over the main state tree, made on first use.
  static TessaStoreController& shared();
  explicit TessaStoreController(TessaStoreEnvironment environment);
  ~TessaStoreController();
  TessaStoreController(const TessaStoreController&) = delete;
  TessaStoreController& operator=(const TessaStoreController&) = delete;

  void pollNetwork();
  void onAction();

 private:
  // Shared with the background polls: the destructor frees the handle under `lock`, so it waits for
  // a poll that runs and a poll that starts later finds it released and does nothing.
  struct Warehouse {
    std::mutex lock;
    tessa_accessories_warehouse_t* handle = nullptr;
    bool released = false;
  };

  TessaStoreEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  std::shared_ptr<Warehouse> warehouse_ = std::make_shared<Warehouse>();
};

// The shop button's image: "StoreBagDark", "Badged" while there are new items, "Pressed" while the
// mouse is held on it (the four images in resources/).
std::string storeButtonImageName(bool badged, bool pressed);

// Whether the address is an http or https URL with a host and no blanks or control characters.
bool isOpenableShopURL(const std::string& address);
// Whether the text parses as a URL at all: a scheme, ":" and no blanks or control characters.
bool parsesAsURL(const std::string& address);

}  // namespace app::shared_ui::store
