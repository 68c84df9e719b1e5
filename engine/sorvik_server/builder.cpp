/*
 * Assembles the state, capture controller and session services of a server, with one factory per
 * application flavour. The production factories start from `with_app_info`, which sets the process
 * identity, loads the main state and starts its flusher, and then register a state sync service
 * and an input service. A failed load or controller comes back as an error, and the partly built
 * object is dropped. The test factory takes its own path with temporary stores and throws instead
 * of returning an error.
 */
#include "sorvik_server/builder.h"

#include "sorvik_runtime/sorvik_runtime_core/store/flusher.h"
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"
#include "sorvik_services/server/event/input_service_builder.h"
#include "sorvik_services/server/forward_input.h"
#include "sorvik_services/shared/state_sync/service.h"
#include "sorvik_services/shared/state_sync/store.h"
#include "sorvik_utils/log.h"
#include "tessa_identity/global_identity.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/security/recording_key_item_store.h"
#include "tessa_monitor/mock.h"

namespace sorvik_server {

namespace {
constexpr std::string_view kTarget = "sorvik_server::builder";
namespace log = sorvik_utils::log;
using sorvik_runtime_core::sync::Origin;
using sorvik_services_shared::state_sync::StateSyncServiceBuilder;
using sorvik_services_shared::state_sync::sync_store;

builder::Error state_load(const sorvik_runtime_core::Error& e) { return {builder::Error::Kind::StateLoad, e.text()}; }

// Dereferences `global_state`, so it may be called only on a builder that `with_app_info` has
// already filled. The same holds for `add_input_injection`.
void add_state_sync(ServerBuilder& b) {
  b.add_stream_only_service(StateSyncServiceBuilder::one(sync_store(*b.global_state), Origin::Server));
}

void add_input_injection(ServerBuilder& b) {
  b.add_dgram_only_service(sorvik_services_server::event::InputServiceBuilder{*b.global_state});
}
}  // namespace

// The first identity set in the process wins. On a refusal only a warning is logged, and the
// caller goes on with its own `app_info`, which may then differ from the global identity.
void ServerBuilder::set_global_id(tessa_identity::TessaIdentity identity) {
  if (tessa_identity::set_global_identity(identity.app_identity, identity.build_variant)) {
    log::info(kTarget, "Set global identity to: {}", tessa_identity::display_name(identity.app_identity));
  } else {
    log::warn(kTarget, "Error setting global identity to {}, already set",
              tessa_identity::display_name(identity.app_identity));
  }
}

// Each step feeds the next: the loaded root provides the store for the flusher, then moves into
// shared ownership, and the controller is made from that shared root. The builder is filled only
// after everything that can fail has succeeded. The identity is set first and stays set even when
// a later step returns an error.
std::expected<ServerBuilder, builder::Error> ServerBuilder::with_app_info(tessa_identity::AppInfo app_info) {
  set_global_id(app_info.identity);
  auto root = sorvik_statesync_utils::load_or_rebuild<GlobalState>(app_info, Origin::Server);
  if (!root) return std::unexpected(state_load(root.error()));
  // Must come before the next line, which moves the root and its store out of `root`.
  sorvik_runtime_core::store::flusher::Flusher::start_with_store(root->store);
  auto global = std::make_shared<GlobalState>(std::move(*root));
  auto orivane = sorvik_orivane::Orivane::make(*global);
  if (!orivane) return std::unexpected(builder::Error{builder::Error::Kind::CaptureRegion, orivane.error().to_string()});
  ServerBuilder b;
  b.app_info = std::move(app_info);
  b.global_state = std::move(global);
  b.orivane.emplace(std::move(*orivane));
  return b;
}

std::expected<ServerBuilder, builder::Error> ServerBuilder::default_mac_os(tessa_identity::AppInfo app_info) {
  auto b = with_app_info(std::move(app_info));
  if (!b) return b;
  add_state_sync(*b);
  add_input_injection(*b);
  return b;
}

std::expected<ServerBuilder, builder::Error> ServerBuilder::default_vexa_mac_os(tessa_identity::AppInfo app_info) {
  return default_mac_os(std::move(app_info));
}

std::expected<ServerBuilder, builder::Error> ServerBuilder::default_tovel(tessa_identity::AppInfo app_info) {
  auto b = with_app_info(std::move(app_info));
  if (!b) return b;
  // Reads the builder's `app_info` because the parameter was moved into `with_app_info` above.
  auto tovel = sorvik_statesync_tovel::TovelState::load_or_rebuild(b->app_info, Origin::Server);
  if (!tovel) return std::unexpected(state_load(tovel.error()));
  // The second store joins the flusher already started for the main one, so no second flusher is
  // started here. Without a flusher link this step is skipped.
  if (const auto& flusher = b->global_state->store.flusher_link()) {
    sorvik_runtime_core::store::flusher::Flusher::add_store(flusher, tovel->store_mut());
  }
  // Two objects are needed, one for the sync service and one for `app_state`. The copy has to be
  // taken before the next line moves `tovel` away.
  auto shared_copy = *tovel;
  b->app_state = std::make_unique<sorvik_statesync_tovel::TovelState>(std::move(*tovel));
  b->add_stream_only_service(
      StateSyncServiceBuilder::two(sync_store(*b->global_state), sync_store(std::move(shared_copy)), Origin::Server));
  add_input_injection(*b);
  return b;
}

std::expected<ServerBuilder, builder::Error> ServerBuilder::default_kestrel_sketch(tessa_identity::AppInfo app_info) {
  auto b = with_app_info(std::move(app_info));
  if (!b) return b;
  add_state_sync(*b);
  // Takes the place of the injecting input service; registering it beside that one would give
  // sessions two input services.
  b->add_dgram_only_service(sorvik_services_server::forward_input::InputForwarderBuilder{*b->global_state});
  return b;
}

// Failures here throw, since a temporary root or key store that cannot be created points to a bug
// rather than to a condition the caller could handle.
ServerBuilder ServerBuilder::for_testing(tessa_identity::AppInfo app_info) {
  set_global_id(app_info.identity);
  auto root = GlobalState::temporary();
  if (!root) throw std::logic_error("bug: StateSync's shouldn't run migrations from temporary DBs");
  auto global = std::make_shared<GlobalState>(std::move(*root));
  // The mock monitor and the controller receive the same display list, so both work on one set of
  // recorded displays.
  auto displays = std::make_shared<platform::coregraphics::RecordingDisplayList>();
  auto monitor = tessa_monitor::mock::MockOptions().mock(displays);
  auto keys = tessa_key_store::TessaKeyStorage::temporary(
      app_info.identity.filename(), std::make_shared<platform::security::RecordingKeyItemStore>());
  if (!keys) throw std::logic_error("bug: temporary key store failed to create");
  ServerBuilder b;
  b.app_info = std::move(app_info);
  // Dereferences `global`, so it has to stay ahead of the line that moves the pointer into the
  // builder.
  b.orivane.emplace(sorvik_orivane::Orivane::from_monitor(*global, std::move(monitor), displays));
  b.global_state = std::move(global);
  b.key_store = std::move(*keys);
  return b;
}

ServerBuilder& ServerBuilder::with_key_store(SharedKeyStore store) {
  key_store = std::move(store);
  return *this;
}

// A store set through `with_key_store` is returned as it is, so an error can come only from
// opening the default one. The opened store is not kept in the builder: a second call opens it
// again.
std::expected<SharedKeyStore, tessa_key_store::Error> ServerBuilder::key_store_or_default() {
  if (key_store) return key_store;
  return tessa_key_store::TessaKeyStorage::open(app_info.identity.filename(), tessa_key_store::Variant::Server);
}

}  // namespace sorvik_server
