// SorvikStateMachine::printDebugInfo: the 35-line diagnostic dump, with the output stream's default
// formatting of doubles.
#include <iostream>
#include <string>
#include <string_view>

#include "sorvik_rate_control/rate_state_machine/sorvik_state_machine.h"

namespace sorvik_rate_control::rate_state_machine {
namespace {

// Picks the factor and suffix in printValue; the stored values themselves stay in the units named
// here.
enum class Unit {
  Latency,     // seconds, printed as milliseconds
  Throughput,  // bytes per second, printed as KB/s
  Amount,      // bytes, printed as KB
  Time,        // milliseconds, printed as given
};

// One row of the dump: the text printed, the key its value is looked up under, and how that value
// is scaled.
struct Line {
  std::string_view label;  // empty: a separator line
  std::string_view name;
  Unit unit;
};

// Rows print in this order. Each name must match the caller's map key letter for letter,
// "Degredation" included, because a key that is not found prints as 0 instead of failing. An empty
// {} row has an empty label and becomes a lone asterisk.
constexpr Line kLines[] = {
    {"* SorvikStateMachine: last measured latency: ", "lastMeasuredLatency", Unit::Latency},
    {"* SorvikStateMachine: last smoothed latency: ", "lastSmoothedLatency", Unit::Latency},
    {"* SorvikStateMachine: curr measured latency: ", "measuredLatency", Unit::Latency},
    {"* SorvikStateMachine: curr smoothed latency: ", "smoothedLatency", Unit::Latency},
    {"* SorvikStateMachine: curr average  latency: ", "meanLatency", Unit::Latency},
    {},
    {"* SorvikStateMachine: last measured through: ", "lastMeasuredThroughput", Unit::Throughput},
    {"* SorvikStateMachine: last smoothed through: ", "lastSmoothedThroughput", Unit::Throughput},
    {"* SorvikStateMachine: curr measured through: ", "measuredThroughput", Unit::Throughput},
    {"* SorvikStateMachine: curr smoothed through: ", "smoothedThroughput", Unit::Throughput},
    {},
    {"* SorvikStateMachine: latency improvement thresh: ", "latencyImprovementThresh", Unit::Latency},
    {"* SorvikStateMachine: through improvement thresh: ", "throughputImprovementThresh", Unit::Amount},
    {"* SorvikStateMachine: latency degredation thresh: ", "latencyDegredationThresh", Unit::Latency},
    {"* SorvikStateMachine: through degredation thresh: ", "throughputDegredationThresh", Unit::Amount},
    {},
    {"* SorvikStateMachine: latency deviation: ", "latencyDeviation", Unit::Latency},
    {"* SorvikStateMachine: latency minimum  : ", "minLatency", Unit::Latency},
    {},
    {"* SorvikStateMachine: latency delta : ", "latencyDelta", Unit::Latency},
    {"* SorvikStateMachine: through delta : ", "throughputDelta", Unit::Throughput},
    {"* SorvikStateMachine: latency improvement: ", "latencyImprovement", Unit::Latency},
    {"* SorvikStateMachine: through improvement: ", "throughputImprovement", Unit::Throughput},
    {"* SorvikStateMachine: latency degredation: ", "latencyDegredation", Unit::Latency},
    {"* SorvikStateMachine: through degredation: ", "throughputDegredation", Unit::Throughput},
    {},
    {"* SorvikStateMachine: m throughput: ", "meteredThroughput", Unit::Throughput},
    {"* SorvikStateMachine: elapsed time: ", "loopElapsedTime", Unit::Time},
    {"* SorvikStateMachine: remaini time: ", "remainingTime", Unit::Time},
    {},
};

// Uses find on the const map, so a lookup never adds an entry. A missing key gives 0, which in the
// dump looks the same as a measured zero. The name is copied into a std::string because the map's
// default ordering does not look up by string_view.
double valueOf(const std::map<std::string, double>& values, std::string_view name) {
  const auto found = values.find(std::string(name));
  return found == values.end() ? 0 : found->second;
}

// A latency of 0.05 prints as "50 ms." and a throughput of 8192 as "8 KB/s."; Time is already in
// milliseconds and is not scaled. The line is left open, so the caller ends it.
void printValue(double value, Unit unit) {
  switch (unit) {
    case Unit::Latency: std::cout << value * 1000 << " ms."; return;
    case Unit::Throughput: std::cout << value / 1024 << " KB/s."; return;
    case Unit::Amount: std::cout << value / 1024 << " KB."; return;
    case Unit::Time: std::cout << value << " ms."; return;
  }
}

// The three labels for a change end in "by: " because printDebugInfo appends the amount; the last
// one is a whole sentence and takes none.
std::string_view decisionLabel(sorvikControlState_t state) {
  switch (state) {
    case Increase: return "* SorvikStateMachine: curr decision: increase bandwidth by: ";
    case Decrease: return "* SorvikStateMachine: curr decision: decrease bandwidth by: ";
    case DecreaseDrift: return "* SorvikStateMachine: curr decision: decrease-drift bandwidth by: ";
    // Leaves the switch for the shared return below, which also answers for a value outside the
    // four enumerators.
    case NoChange: break;
  }
  return "* SorvikStateMachine: curr decision: no bandwidth change.";
}

}  // namespace

// Writes straight to std::cout in many separate insertions, so output from another thread can land
// between them. The values come only from the map passed in, not from the machine's own fields.
void SorvikStateMachine::printDebugInfo(std::uint64_t frameNumber, sorvikControlState_t state,
                                        const std::map<std::string, double>& values) {
  const std::string stars(99, '*');
  std::cout << '\n' << stars << std::endl;
  std::cout << "* SorvikStateMachine: current frame number : " << frameNumber << "." << std::endl;
  std::cout << "*" << std::endl;
  for (const Line& line : kLines) {
    // The empty label has to be caught before the lookup, or a separator would print a value for
    // an empty name.
    if (line.label.empty()) {
      std::cout << "*" << std::endl;
      continue;
    }
    std::cout << line.label;
    printValue(valueOf(values, line.name), line.unit);
    std::cout << std::endl;
  }
  std::cout << decisionLabel(state);
  // The amount keeps its sign: a modifyBandwidthBy of -10240 prints as "-10 KB/s." after the
  // label.
  if (state == Increase || state == Decrease || state == DecreaseDrift) {
    printValue(valueOf(values, "modifyBandwidthBy"), Unit::Throughput);
  }
  std::cout << std::endl;
  std::cout << stars << '\n' << std::endl;
}

}  // namespace sorvik_rate_control::rate_state_machine
