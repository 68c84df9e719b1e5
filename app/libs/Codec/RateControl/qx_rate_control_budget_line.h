// The rate control's record of its budget in the log: at most one line a second while decisions
// are taken, with the budget then, the highest it reached since the last line (a probe or a flood
// may pass between two lines), and what the link said. Scripts and users read the budget from it
// as they read the engine's gauges.
#pragma once

#include <optional>
#include <string>

#include "app/libs/Codec/RateControl/qx_rate_control_types.h"

namespace app::codec::rate_control {

struct QXBudgetReading {
  double budget = 0;      // B/s, after the decision
  double delivered = 0;   // B/s, the channel's last throughput
  double rawRtt = 0;      // s
  double lossShare = 0;   // 0..1
  std::optional<double> sendFill;
  QXLinkFigures link;
};

class QXRateControlBudgetLine {
 public:
  static constexpr double kEverySeconds = 1.0;

  // A decision's budget at `now` (seconds): true when a second has passed since the last line (the
  // first decision starts the count), when the caller takes the line.
  bool note(double now, double budget);
  // The line of `reading`, its budget the last noted; the count starts again.
  std::string take(const QXBudgetReading& reading);

 private:
  std::optional<double> lastAt_;
  double highest_ = 0;
};

}  // namespace app::codec::rate_control
