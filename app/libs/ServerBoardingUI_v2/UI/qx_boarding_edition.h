// Which edition the onboarding's panes and buttons draw for, from the identity predicates of the
// running application; tests put another in place for their scope.
#pragma once

#include <optional>
#include <string>

namespace app::server_boarding {

struct QXBoardingEdition {
  bool olderDrawing = false;  // TessaronOmbrel()
  bool drawing = false;       // TessaronDrennor()
  bool vexa = false;          // VexaDisplay()

  static QXBoardingEdition current();
};

// Main thread only; nests.
class ScopedBoardingEdition {
 public:
  explicit ScopedBoardingEdition(QXBoardingEdition edition);
  ~ScopedBoardingEdition();
  ScopedBoardingEdition(const ScopedBoardingEdition&) = delete;
  ScopedBoardingEdition& operator=(const ScopedBoardingEdition&) = delete;

 private:
  std::optional<QXBoardingEdition> previous_;
};

}  // namespace app::server_boarding
