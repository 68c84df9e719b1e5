// What stands behind the server events of the C interface, and the one conversion of an engine
// event into the record the poll hands out.
#pragma once

#include "sorvik/server_event.h"
#include "sorvik_server/commands.h"

struct sorvik_server_manager_qrinfo_t {
  sorvik_server::QrCodeInfo info;
};

namespace sorvik_ffi_server::server_event {

// A new record of the event's kind with its payload; the caller owns it and releases it with
// sorvik_server_manager_event_free. Texts that hold a zero byte are logged and cut there (peer
// names) or left null (the incompatible peer's texts).
sorvik_server_manager_event_t* to_record(sorvik_server::ServerManagerEvent&& event);

}  // namespace sorvik_ffi_server::server_event
