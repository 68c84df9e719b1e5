// The record behind sorvik_server_manager_t, for every export that takes a manager handle.
#pragma once

#include <memory>

#include "sorvik/server_manager.h"
#include "sorvik_runtime/sorvik_statesync_utils/state_sync_utils.h"
#include "sorvik_server/manager.h"

struct sorvik_server_manager_t {
  sorvik_server::ServerManager manager;
  // A copy of the flavour's application-specific root sharing its stores (the manager keeps its
  // own privately); null for flavours that register none.
  std::unique_ptr<sorvik_statesync_utils::StateSyncUtils> app_state;
};
