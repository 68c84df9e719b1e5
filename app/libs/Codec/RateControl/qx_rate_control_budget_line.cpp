/*
 * Limits the budget log to about one line a second and remembers the peak between lines. The
 * caller passes each decision to note() and calls take() when it answers true, which formats the
 * line and restarts the peak.
 */
#include "app/libs/Codec/RateControl/qx_rate_control_budget_line.h"

#include <fmt/format.h>

#include <algorithm>

namespace app::codec::rate_control {

// With decisions at 10.0, 10.4 and 11.0 s, only the third answers true.
bool QXRateControlBudgetLine::note(double now, double budget) {
  highest_ = std::max(highest_, budget);
  if (!lastAt_) lastAt_ = now;
  // A clock set back starts the count again rather than silencing the record.
  if (now >= *lastAt_ && now - *lastAt_ < kEverySeconds) return false;
  lastAt_ = now;
  return true;
}

std::string QXRateControlBudgetLine::take(const QXBudgetReading& r) {
  std::string line = fmt::format("rate control: budget {:.0f} B/s, highest {:.0f} B/s, delivered {:.0f} B/s, "
                                 "round trip {:.1f} ms, loss {:.1f} %",
                                 r.budget, std::max(highest_, r.budget), r.delivered, r.rawRtt * 1000,
                                 r.lossShare * 100);
  if (r.sendFill) line += fmt::format(", send fill {:.2f}", *r.sendFill);
  if (r.link.linkRate) line += fmt::format(", link {:.0f} B/s", *r.link.linkRate);
  if (r.link.foundLevel) line += fmt::format(", found {:.0f} B/s", *r.link.foundLevel);
  if (r.link.startBound) line += fmt::format(", start bound {:.0f} B/s", *r.link.startBound);
  if (r.link.probing) line += ", probing";
  // The next peak starts from the current budget, not zero, since that budget still holds when the
  // new period begins.
  highest_ = r.budget;
  return line;
}

}  // namespace app::codec::rate_control
