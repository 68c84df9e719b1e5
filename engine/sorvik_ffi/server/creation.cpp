/*
 * Creates a server manager for a flavour of application and translates the outcome for the C
 * interface. make picks a builder, builds the manager and gathers what is known about a failure;
 * to_result then hands out the manager or chooses a result code. Version numbers for a downgrade
 * exist only inside an error text, so they are parsed back out of it. Failures without a code of
 * their own leave to_result as an exception.
 */
#include "sorvik_ffi/server/creation.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/server/file_fault.h"
#include "sorvik_utils/log.h"

namespace sorvik_ffi_server::creation {

namespace {
constexpr std::string_view kCreationTarget = "sorvik_ffi_server::server_manager";
// Must match the wording of the state error exactly, opening bracket included, or downgrade_in
// finds nothing.
constexpr std::string_view kDowngradePhrase = "can't automatically downgrade a StateSync (";
constexpr std::string_view kRunningInstance = "there's already a sorvik server running: ";

using sorvik_server::ServerBuilder;
using sorvik_server::ServerManagerError;
using Kind = sorvik_server::ServerManagerError::Kind;

// Reads digits from the front of text and removes them. With no digit there, or a value above
// 4294967295, it gives none and leaves text as it was.
std::optional<std::uint32_t> number_at(std::string_view& text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

std::expected<ServerBuilder, sorvik_server::builder::Error> builder_for(Flavour flavour,
                                                                        tessa_identity::AppInfo app_info) {
  switch (flavour) {
    case Flavour::KestrelSketch: return ServerBuilder::default_kestrel_sketch(std::move(app_info));
    case Flavour::Tovel: return ServerBuilder::default_tovel(std::move(app_info));
    case Flavour::Desktop: break;
  }
  // The identity matters only for the desktop flavour; the other two have returned by now.
  if (app_info.identity.app_identity == tessa_identity::AppIdentity::VexaDisplay) {
    return ServerBuilder::default_vexa_mac_os(std::move(app_info));
  }
  return ServerBuilder::default_mac_os(std::move(app_info));
}
}  // namespace

// For "can't automatically downgrade a StateSync (7 -> 5)" the cut leaves "7 -> 5)", which gives
// 7, then 5, then the lone ")". Text may come before the phrase, but nothing may follow the
// bracket.
std::optional<sorvik_runtime_core::migration::DowngradeNeeded> downgrade_in(std::string_view text) {
  const auto at = text.find(kDowngradePhrase);
  if (at == std::string_view::npos) return std::nullopt;
  text.remove_prefix(at + kDowngradePhrase.size());
  const auto current = number_at(text);
  if (!current || !text.starts_with(" -> ")) return std::nullopt;
  text.remove_prefix(4);
  const auto target = number_at(text);
  if (!target || text != ")") return std::nullopt;
  return sorvik_runtime_core::migration::DowngradeNeeded{*current, *target};
}

Failure Failure::from_builder(const sorvik_server::builder::Error& error) {
  Failure failure{ServerManagerError::from_builder(error), std::nullopt};
  // Only a state load error is searched for versions; other kinds leave downgrade empty.
  if (error.kind == sorvik_server::builder::Error::Kind::StateLoad) failure.downgrade = downgrade_in(error.text);
  return failure;
}

Made make(Flavour flavour, tessa_identity::AppInfo app_info) {
  // Read before app_info is moved into the builder, because the file lookup on failure still needs
  // it.
  const auto identity = app_info.identity.app_identity;
  auto builder = builder_for(flavour, std::move(app_info));
  if (!builder) {
    Failure failure = Failure::from_builder(builder.error());
    // The state engine's error keeps no path: the files it opened are looked at instead.
    if (failure.error.kind == Kind::StateSyncLoad && !failure.downgrade) {
      failure.error.file = file_fault::first_unopenable(file_fault::state_store_files(identity, flavour == Flavour::Tovel));
    }
    return std::unexpected(std::move(failure));
  }
  // The state is cloned now because build consumes the builder. A builder without a state gives a
  // null pointer.
  auto app_state = builder->app_state ? builder->app_state->clone_box() : nullptr;
  auto built = std::move(*builder).build();
  if (!built) return std::unexpected(Failure{std::move(built.error()), std::nullopt});
  return std::make_unique<sorvik_server_manager_t>(std::move(*built), std::move(app_state));
}

// server must not be null. It is written only on success, when ownership of the manager passes to
// the caller.
SorvikResult to_result(Made made, sorvik_server_manager_t** server) {
  if (made) {
    // Success records that there is no faulty file, and the failure path records the error's own,
    // so file_fault is told of either outcome.
    file_fault::record(std::nullopt);
    *server = made->release();
    return sorvik_ffi_core::success();
  }
  const Failure& failure = made.error();
  const ServerManagerError& error = failure.error;
  file_fault::record(error.file);
  // Both the kind and the start of the cause must match; any other AppMutex failure goes on to the
  // throw at the end.
  if (error.kind == Kind::AppMutex && error.cause.starts_with(kRunningInstance)) {
    return sorvik_ffi_core::make_result(SorvikResultInstaceAlreadyRunning, "AppMutex error: " + error.to_string());
  }
  if (error.kind == Kind::UnsupportedOs) {
    sorvik_utils::log::error(kCreationTarget, "Minimum OS version not met");
    // No message goes to the caller here or for the capture failure below; the explanation is only
    // in the log.
    return SorvikResult{SorvikResultUnsupportedOsVersion, nullptr};
  }
  if (error.kind == Kind::ScreenCapture) {
    sorvik_utils::log::error(kCreationTarget, "Capture system configuration not supported: {}", error.cause);
    return SorvikResult{SorvikResultCaptureSystemUnsupported, nullptr};
  }
  if (error.kind == Kind::StateSyncLoad && failure.downgrade) {
    // The message is just the two versions, current first, as in "7,5", so a caller can split it
    // at the comma.
    return sorvik_ffi_core::make_result(
        SorvikResultStateSyncDowngradeError,
        fmt::format("{},{}", failure.downgrade->current_version, failure.downgrade->target_version));
  }
  // Takes what is left, including a state load failure without versions. Under catch_at_boundary
  // it becomes code 3008 with this text.
  throw std::runtime_error("Error creating server manager: " + error.to_string());
}

}  // namespace sorvik_ffi_server::creation
