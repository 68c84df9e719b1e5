// ServerBuilder: everything a ServerManager needs for one application flavour: the application
// info, the opened main state root with its flusher, the capture-region controller, an optional
// second state root, an optional key store and the session services every session starts. Used
// on one thread; `build` moves it all into the manager.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "sorvik_orivane/shared.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_services/shared/service.h"
#include "sorvik_runtime/sorvik_statesync_utils/state_sync_utils.h"
#include "tessa_identity/app_info.h"
#include "tessa_key_store/tessa_key_storage.h"

namespace sorvik_server {

class ServerManager;
struct ServerManagerError;

namespace builder {
struct Error {
  enum class Kind { StateLoad, CaptureRegion };
  Kind kind = Kind::StateLoad;
  std::string text;  // the state engine's or the controller's own text
  const std::string& to_string() const { return text; }
};
}  // namespace builder

using sorvik_runtime::store::GlobalState;
using SharedGlobalState = std::shared_ptr<GlobalState>;
using SharedKeyStore = std::shared_ptr<tessa_key_store::TessaKeyStorage>;

class ServerBuilder {
 public:
  static std::expected<ServerBuilder, builder::Error> with_app_info(tessa_identity::AppInfo app_info);
  // State sync of the main root on channel 3 ("StateSync") and the injecting input service ("Input").
  static std::expected<ServerBuilder, builder::Error> default_mac_os(tessa_identity::AppInfo app_info);
  static std::expected<ServerBuilder, builder::Error> default_vexa_mac_os(tessa_identity::AppInfo app_info);
  // As default_mac_os, with the tablet-companion root beside the main one on channel 11.
  static std::expected<ServerBuilder, builder::Error> default_tovel(tessa_identity::AppInfo app_info);
  // As default_mac_os, with input forwarded to the application instead of injected.
  static std::expected<ServerBuilder, builder::Error> default_kestrel_sketch(tessa_identity::AppInfo app_info);
  // In-memory root and key store, a mock display, no services, no flusher.
  static ServerBuilder for_testing(tessa_identity::AppInfo app_info);

  // Sets the process-wide identity; a second identity is logged and ignored.
  static void set_global_id(tessa_identity::TessaIdentity identity);

  ServerBuilder& with_key_store(SharedKeyStore key_store);
  // The given key store, else the identity's persistent one, created when missing.
  std::expected<SharedKeyStore, tessa_key_store::Error> key_store_or_default();

  template <sorvik_services_shared::ServiceBuilder B>
  void add_dgram_only_service(B builder) {
    service_builders.add_dgram_only_service(std::move(builder));
  }
  template <sorvik_services_shared::ServiceBuilder B>
  void add_stream_only_service(B builder) {
    service_builders.add_stream_only_service(std::move(builder));
  }

  std::expected<ServerManager, ServerManagerError> build() &&;

  tessa_identity::AppInfo app_info;
  SharedGlobalState global_state;
  sorvik_statesync_utils::AppSpecificState app_state;
  sorvik_services_shared::ServiceBuilders service_builders;
  std::optional<sorvik_orivane::SharedOrivane> orivane;
  SharedKeyStore key_store;
};

}  // namespace sorvik_server
