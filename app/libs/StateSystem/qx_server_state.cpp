/*
 * Answers the machine's product name and the process's locale, and reports both to analytics with
 * the display sizes. The constructor registers a getter for each property, so the snapshots built
 * by the base class reach model(), and trackAnalytics() uses the same kept name. Each outside
 * source comes from the environment struct, and the system's own is used where a member is unset.
 */
#include "app/libs/StateSystem/qx_server_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/Foundation/qx_geometry.h"
#include "platform/coregraphics/display_screen.h"

namespace app::state_system {

namespace {

using sorvik_utils::json::Object;
using sorvik_utils::json::Value;

// Trailing whitespace is cut, so "X1 \r" gives "X1". A blank first line counts as no value, even
// when later lines hold text.
std::optional<std::string> read_first_line(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

std::string environment_locale_identifier() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // An empty variable is passed over like an unset one, so LC_ALL="" lets LC_MESSAGES decide.
    if (value == nullptr || *value == '\0') continue;
    std::string identifier(value);
    // Cuts encoding and modifier: "de_DE@euro" gives "de_DE". The cut precedes the test below, so
    // "C.UTF-8" also ends as "en_US_POSIX".
    identifier = identifier.substr(0, identifier.find_first_of(".@"));
    if (identifier == "C" || identifier == "POSIX") return "en_US_POSIX";
    return identifier;
  }
  return "en_US_POSIX";
}

QXServerState::QXServerState(QXServerStateEnvironment environment)
    : QXVendableState("QXServerState", {"QXServerStateProtocol"}, framework::foundation::QXLogWriter(environment.log)),
      environment_(std::move(environment)) {
  declareVendedGetter("model", [this]() -> std::optional<Value> {
    if (auto value = model()) return Value(*value);
    return std::nullopt;
  });
  // Registered although it yields nothing: without a getter, objectForProperty would log an error
  // at every snapshot.
  declareVendedGetter("name", [] { return std::optional<Value>(); });
}

std::optional<std::string> QXServerState::model() const {
  // A failed read is kept too, so a file that appears later is not noticed. After the once flag
  // model_ is not written again, which lets threads copy it without a lock.
  std::call_once(modelRead_, [this] { model_ = read_first_line(environment_.productNamePath); });
  return model_;
}

void QXServerState::track(const char* event, const framework::analytics::Attributes& attributes) const {
  if (environment_.trackEvent) {
    environment_.trackEvent(event, attributes);
  } else {
    framework::analytics::QXAnalytics::trackEvent(event, attributes);
  }
}

void QXServerState::trackAnalytics() {
  const std::string machine = model().value_or("(null)");
  track(fmt::format("Mac:{}", machine).c_str(), std::nullopt);

  auto displays = environment_.displays ? environment_.displays : platform::coregraphics::system_display_list();
  std::vector<platform::coregraphics::DisplayScreen> screens;
  if (displays) {
    for (const auto& screen : displays->screens()) {
      // Displays without an id or a matching screen are left out, so the count and the "screen0",
      // "screen1" keys cover the same screens without gaps.
      if (!screen.id) continue;
      if (auto found = platform::coregraphics::screen_for_display(*displays, *screen.id)) screens.push_back(*found);
    }
  }
  Object attributes{{"model", Value(machine)},
                    {"screen-count", Value(static_cast<std::uint64_t>(screens.size()))},
                    {"locale", Value(environment_.localeIdentifier ? environment_.localeIdentifier()
                                                                   : environment_locale_identifier())},
                    {"wacom", Value("no")},
                    {"metal", Value("no")},
                    {"duet.v2", Value("no")},
                    {"display-interface", Value("virtual")}};
  // Ends as the largest factor among the screens: 1 and 2 report 2, and no screens report 0.
  double scale = 0;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    attributes.emplace(fmt::format("screen{}", i),
                       Value(framework::foundation::QXStringFromSize({screens[i].frame.width, screens[i].frame.height})));
    scale = std::max(scale, screens[i].backing_scale_factor);
  }
  attributes.emplace("screen-scale", Value(scale));
  track("MacInfo", Value(std::move(attributes)));
}

}  // namespace app::state_system
