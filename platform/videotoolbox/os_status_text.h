// Message texts of the status codes this platform layer can produce (its own wording), standing in
// for the system's status-message look-up. Pure function, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::videotoolbox {

std::optional<std::string_view> os_status_message(std::int32_t status);

}  // namespace platform::videotoolbox
