/*
 * Exchanges three kinds of message with the peer: an init message describing the client's screen,
 * move requests, and requests to show display preferences. An incoming message is dispatched by
 * its type, its property list is decoded through the checking helpers, and the result is either
 * stored or handed to the observers. Outgoing ones are built as JSON values and leave through a
 * single send function. The screen sizes, the init handler and the observers share one mutex,
 * while the scale, the refresh rate and the init flag are atomics. The init flag is raised only
 * after the values it vouches for have been stored, and a disconnect lowers it.
 */
#include "app/libs/Vexa/qx_vexa_service.h"

#include <fmt/format.h>

#include <cmath>
#include <variant>

#include "app/Tessaron/ClientCore/qx_client_screen.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "framework/Foundation/qx_geometry.h"
#include "framework/Foundation/qx_json_serialization.h"

namespace app::vexa {
namespace {

namespace json = sorvik_utils::json;
using framework::foundation::QXLogLevel;
using framework::foundation::QXSizeFromString;
using framework::foundation::QXStringFromSize;
using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;

// Accepts a null object so that callers can look up fields without first checking that the payload
// was a dictionary. The pointer returned points into that object, so the payload must outlive it.
const json::Value* member(const json::Object* object, const char* name) {
  if (object == nullptr) return nullptr;
  const auto found = object->find(name);
  return found == object->end() ? nullptr : &found->second;
}

// Read at single precision, as the sender's doubles are taken; a non-finite one counts as absent.
std::optional<double> singlePrecision(const json::Value* value) {
  const auto number = framework::foundation::QXJSONNumber(value);
  if (!number) return std::nullopt;
  const float narrowed = static_cast<float>(*number);
  // Checked after narrowing, because a finite double can overflow a float: 1e300 passes as a
  // double but turns infinite here.
  if (!std::isfinite(narrowed)) return std::nullopt;
  return static_cast<double>(narrowed);
}

// One bad side discards both: width -1 with height 800 gives 0 x 0, not 0 x 800.
// QXVexaSession::enableDisplay refuses a zero size, so a malformed one never becomes a display.
CGSize sizeOf(const json::Value* value) {
  const std::string* text = value ? value->as_string() : nullptr;
  if (text == nullptr) return {};
  const CGSize size = QXSizeFromString(*text);
  const auto sound = [](double side) { return std::isfinite(side) && side >= 0; };
  if (!sound(size.width) || !sound(size.height)) return {};
  return size;
}

// An unsigned integer; none for a negative number, one beyond 64 bits or another kind.
std::optional<std::uint64_t> unsignedOf(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* u = std::get_if<std::uint64_t>(&value->data())) return *u;
  if (const auto* d = std::get_if<double>(&value->data())) {
    // The upper bound is 2^64, the first double too large for the result; converting it or
    // anything above would be undefined. A fraction is cut off, so 2.7 reads as 2.
    if (std::isfinite(*d) && *d >= 0 && *d < 18446744073709551616.0) return static_cast<std::uint64_t>(*d);
  }
  return std::nullopt;
}

std::string objectText(const std::optional<json::Value>& value) {
  if (!value) return "(null)";
  auto text = framework::foundation::dataWithJSONObject(*value);
  return text ? *text : std::string("<unprintable>");
}

}  // namespace

// A missing payload, or one that is not a dictionary, leaves the object null and every field takes
// its fallback: zero sizes, scale 0, refresh 60.
QXVexaInitValues QXVexaInitValuesFromPayload(const std::optional<json::Value>& payload) {
  const json::Object* object = payload ? payload->as_object() : nullptr;
  QXVexaInitValues values;
  values.size = sizeOf(member(object, "size"));
  values.scale = singlePrecision(member(object, "scale")).value_or(0);
  values.refresh = singlePrecision(member(object, "refresh")).value_or(60);
  values.physicalSize = sizeOf(member(object, "physical_size"));
  return values;
}

// The log and the repository are built from dependencies_.log, which works because dependencies_
// is declared before them and so already holds the moved-in value. The body then fills the empty
// fields, letting the other methods call them without a check.
QXVexaService::QXVexaService(QXVexaServiceDependencies dependencies)
    : dependencies_(std::move(dependencies)), log_(dependencies_.log), observerRepo_(dependencies_.log) {
  if (!dependencies_.mainQueue) dependencies_.mainQueue = platform::dispatch::main_queue();
  if (!dependencies_.writeServiceDidInit) {
    dependencies_.writeServiceDidInit = [](bool didInit) {
      // The node is looked up at each write, and the write is skipped while the tree has none.
      if (const auto& vexa = app::runtime_system::TRGlobal::globalSystem().vexa()) vexa->setServiceDidInit(didInit);
    };
  }
  if (!dependencies_.clientScreen) {
    dependencies_.clientScreen = [] {
      // Read at each call, so a reconnect sends the screen as it is then.
      const auto screen = app::client_core::QXClientScreen::mainScreen();
      return QXVexaClientScreen{screen.size(), screen.scale(), screen.refreshRate(), screen.physicalSize()};
    };
  }
}

void QXVexaService::setDidInit(bool didInit) {
  didInit_.store(didInit);
  dependencies_.writeServiceDidInit(didInit);
}

void QXVexaService::setDidInitHandler(std::function<void()> handler) {
  std::lock_guard held(lock_);
  didInitHandler_ = std::move(handler);
}

// Locked because a size is two numbers: a reader must not pair the width of one init message with
// the height of another.
CGSize QXVexaService::clientScreenSize() const {
  std::lock_guard held(lock_);
  return clientScreenSize_;
}

CGSize QXVexaService::clientScreenPhysicalDimensions() const {
  std::lock_guard held(lock_);
  return clientScreenPhysicalDimensions_;
}

void QXVexaService::addObserver(const std::shared_ptr<QXVexaServiceObserver>& observer) {
  std::lock_guard held(lock_);
  observerRepo_.addObserver(observer, "QXVexaServiceObserver");
}

void QXVexaService::removeObserver(const QXVexaServiceObserver* observer) {
  std::lock_guard held(lock_);
  observerRepo_.removeObserver(observer);
}

// Returns strong references taken under the lock, so callers notify after releasing it. An
// observer may therefore add or remove observers from its callback without deadlocking on the
// non-recursive mutex, and it stays alive until the loop ends.
std::vector<std::shared_ptr<QXVexaServiceObserver>> QXVexaService::observers() {
  std::lock_guard held(lock_);
  return observerRepo_.allObservers();
}

void QXVexaService::didConnect() {
  if (role() == kClientRole) sendInitMessage();
}

// Only the flag is cleared; the last screen values stay readable until the next init message
// replaces them.
void QXVexaService::didDisconnect() { setDidInit(false); }

void QXVexaService::streamDidReceiveMessage(const QXReadDataPtr& message, std::uint8_t type) {
  if (!message) return;
  switch (type) {
    case kQXVexaInitMessage: recvInitMessage(*message); break;
    case kQXVexaMoveMessage: recvMoveMessage(*message); break;
    case kQXVexaDisplayPreferencesMessage: recvDisplaySystemPrefMessage(); break;
    default: break;
  }
}

void QXVexaService::recvInitMessage(const QXReadData& message) {
  const auto payload = message.propertyList();
  const QXVexaInitValues values = QXVexaInitValuesFromPayload(payload);
  std::function<void()> handler;
  {
    std::lock_guard held(lock_);
    clientScreenSize_ = values.size;
    clientScreenPhysicalDimensions_ = values.physicalSize;
    // Copied under the lock and posted later, so a handler installed after this point takes effect
    // from the next init message.
    handler = didInitHandler_;
  }
  clientScreenScale_.store(values.scale);
  clientScreenRefresh_.store(values.refresh);
  // Must follow the stores above: a session checks didInit() before it reads the size and refresh
  // rate, and would otherwise see values from before this message.
  setDidInit(true);
  log_.write(QXLogLevel::Info, "initDict: " + objectText(payload));
  if (handler) dependencies_.mainQueue->post(std::move(handler));
}

void QXVexaService::recvMoveMessage(const QXReadData& message) {
  const auto payload = message.propertyList();
  const json::Object* object = payload ? payload->as_object() : nullptr;
  const auto direction = unsignedOf(member(object, "direction"));
  const auto alignment = unsignedOf(member(object, "alignment"));
  // A request lacking either number is dropped whole; observers are never given a default
  // direction or alignment.
  if (!direction || !alignment) return;
  for (const auto& observer : observers()) observer->didReceiveMoveVexaScreenInDirection(*direction, *alignment);
}

void QXVexaService::recvDisplaySystemPrefMessage() {
  for (const auto& observer : observers()) observer->didReceiveDisplaySystemPreferences();
}

// The client role records its own screen too, so the same getters answer in both roles. It does
// not raise the init flag; receiving an init message does.
void QXVexaService::sendInitMessage() {
  const QXVexaClientScreen screen = dependencies_.clientScreen();
  {
    std::lock_guard held(lock_);
    clientScreenSize_ = screen.size;
    clientScreenPhysicalDimensions_ = screen.physicalSize;
  }
  clientScreenScale_.store(screen.scale);
  clientScreenRefresh_.store(screen.refreshRate);
  const json::Value object(json::Object{{"size", QXStringFromSize(screen.size)},
                                        {"scale", screen.scale},
                                        {"refresh", screen.refreshRate},
                                        {"physical_size", QXStringFromSize(screen.physicalSize)}});
  log_.write(QXLogLevel::Info, "Sending vexa init: " + objectText(object));
  send(&object, kQXVexaInitMessage);
}

void QXVexaService::sendMoveVexaScreenInDirection(std::uint64_t direction, std::uint64_t alignment) {
  const json::Value object(json::Object{{"direction", direction}, {"alignment", alignment}});
  send(&object, kQXVexaMoveMessage);
}

void QXVexaService::sendDisplaySystemPreferences() { send(nullptr, kQXVexaDisplayPreferencesMessage); }

// A null object sends a single byte as the body, for messages whose type says everything; the
// receiving side does not read that body. Failures are logged only: callers get no result and
// nothing is retried.
void QXVexaService::send(const json::Value* object, std::uint8_t type) {
  std::shared_ptr<QXWriteData> message;
  if (object != nullptr) {
    message = QXWriteData::writeDataWithPropertyList(*object);
  } else {
    const std::uint8_t byte = 1;
    message = QXWriteData::writeDataWithBytes(&byte, 1);
  }
  platform::foundation::QXError error;
  if (!message) {
    log_.write(QXLogLevel::Error, "Failed to send: the message could not be written");
  } else if (!streamSendMessage(*message, type, &error)) {
    log_.write(QXLogLevel::Error, "Failed to send: " + error.description);
  }
}

}  // namespace app::vexa
