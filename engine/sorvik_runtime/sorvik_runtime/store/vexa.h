// The Vexa node ("vexa"): settings and live state of the display product, with the per-display
// retina repository nested under "per_display_retina_repo" (between `init_update_failed_attempts`
// and `max_resolution` in the reset order).
#pragma once

#include <cstdint>
#include <optional>

#include "sorvik_runtime/sorvik_runtime/store/code_enum.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "sorvik_runtime/sorvik_runtime/store/types.h"
#include "sorvik_runtime/sorvik_runtime/store/vexa/retina_repo.h"

namespace sorvik_runtime::store::vexa {

// Only the numbers and the defaults are fixed; the names are ours.
enum class SorvikVexaArrangement : std::uint8_t { Arrangement0 = 0, Arrangement1 = 1, Arrangement2 = 2 };
// The list repeats the enumerator values, so a code added to the enum has to be added here as
// well.
SORVIK_STORED_CODES(SorvikVexaArrangement, 0, 1, 2)

enum class UnitType : std::uint8_t { Unit0 = 0, Unit1 = 1, Unit2 = 2, Unit3 = 3, Unit4 = 4 };
// Unit4, the highest code and not 0, is the default of `device_type` in the key list below.
SORVIK_STORED_CODES(UnitType, 0, 1, 2, 3, 4)

enum class VirtualDisplayMode : std::uint8_t { Mode0 = 0, Mode1 = 1 };
// `virtual_display_mode` is persistent, so renumbering these codes would change what an already
// stored value means.
SORVIK_STORED_CODES(VirtualDisplayMode, 0, 1)

inline constexpr std::string_view kRetinaRepoName = "per_display_retina_repo";

// Single source for the node's keys. A P line gives name, type, storage kind, publishing side
// (None for neither) and default; an N line marks where the nested node stands. The list is
// expanded once in the class for the accessors and again in `reset`, so moving a line changes the
// reset order. The zero defaults of `max_resolution` and `max_refresh_rate` stand for "not known":
// the two `valid_` methods turn them into none.
#define SORVIK_VEXA_KEYS(P, N)                                                                   \
  P(service_did_init, bool, Temporary, Server, false)                                            \
  P(device_plugged, bool, Temporary, Server, false)                                              \
  P(device_type, UnitType, Temporary, None, UnitType::Unit4)                                     \
  P(display_streamable, bool, Temporary, Server, false)                                          \
  P(reconfiguring, bool, Temporary, Server, false)                                               \
  P(test_mode, bool, Temporary, Server, false)                                                   \
  P(teleprompt_mode, bool, Persistent, Server, false)                                            \
  P(retina_enabled, bool, Temporary, Server, false)                                              \
  P(retina_requested, bool, Temporary, Server, false)                                            \
  P(arrangement, SorvikVexaArrangement, Temporary, Server, SorvikVexaArrangement::Arrangement0)  \
  P(last_vexa_frame, std::optional<types::Rect>, Persistent, Server, std::nullopt)               \
  P(setup_progress, float, Temporary, Server, 0.0f)                                              \
  P(should_replug, bool, Temporary, Server, false)                                               \
  P(init_update_run, bool, Persistent, None, false)                                              \
  P(init_update_failed_attempts, std::uint8_t, Persistent, None, 0)                              \
  N(per_display_retina_repo)                                                                     \
  P(max_resolution, types::Size, Persistent, None, types::Size{})                                \
  P(max_refresh_rate, float, Persistent, None, 0.0f)                                             \
  P(virtual_display_mode, VirtualDisplayMode, Persistent, Server, VirtualDisplayMode::Mode0)

// Accessors for the plain keys come from the list, while the two `valid_` methods are written by
// hand on top of them, so callers need not test for unset or unusable limits themselves.
class Vexa : public node::NodeBase {
  SORVIK_NODE_DECLARE(Vexa)
  SORVIK_VEXA_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)

  // `max_resolution` when both dimensions are positive (halved for `retina`); none otherwise.
  std::optional<types::Size> valid_max_resolution(bool retina) const;
  // `max_refresh_rate` when positive; none otherwise.
  std::optional<float> valid_max_refresh_rate() const;

  // Declared by hand because the class expands the list with SORVIK_NODE_NO_NESTED. The member
  // name, the N line and kRetinaRepoName have to agree, since the keypath is built from the
  // constant and the reset from the N line.
  PerDisplayRetinaRepo per_display_retina_repo;
};

}  // namespace sorvik_runtime::store::vexa
