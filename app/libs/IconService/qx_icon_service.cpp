/*
 * Exchanges icons between two peers over a stream channel and caches them as PNG bytes, in memory
 * and in files. requestIconAtPath looks in memory, then in the file, and on a miss sends a request
 * and returns nothing; the icon comes later through the observers. The peer's service draws the
 * icon with its lookup and sends it back, and the response is decoded, cached and announced.
 * Incoming stream messages are handled on the main thread, while cacheLock_ guards the memory
 * cache alone, so file work and sends happen without it.
 */
#include "app/libs/IconService/qx_icon_service.h"

#include <png.h>

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "framework/Foundation/qx_json_serialization.h"
#include "framework/Foundation/qx_platform.h"
#include "framework/Foundation/qx_string_utils.h"
#include "framework/Networking/Data/qx_data.h"
#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/fs/temp_file.h"
#include "sorvik_utils/log.h"
#include "tessa_peer_identity/base64.h"

namespace app::icon_service {
namespace {

using framework::foundation::QXLogLevel;
using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;
namespace json = sorvik_utils::json;

// The memory cache may drop entries at any time; past this many it starts again.
constexpr std::size_t kMemoryCacheLimit = 256;
// Requests are drawn on the main thread; a tablet asks for a few icons at a time.
constexpr int kQXIconMessagesWaitingForMain = 64;

std::string dictionaryText(const json::Value& value) {
  auto text = framework::foundation::dataWithJSONObject(value);
  return text ? *text : std::string("<unprintable>");
}

// Null both for a missing member and for one that is not text. The pointer leads into the object,
// so the parsed message must stay alive while it is used.
const std::string* memberText(const json::Object& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : found->second.as_string();
}

// Tells a member present as null from a missing one, which memberText cannot: a response logs the
// first and drops the second silently.
bool isNullMember(const json::Object& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->second.is_null();
}

// Whole or not at all; readable by others as the plain files of the cache were.
bool writeAtomically(const std::filesystem::path& file, const std::vector<std::uint8_t>& data) {
  return sorvik_utils::fs::write_atomically(
             file, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0644)
      .has_value();
}

std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& file) {
  const auto text = sorvik_utils::fs::read_file(file);
  if (!text) return std::nullopt;
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

}  // namespace

// Reads in libpng's two steps. The first fills in width and height; choosing RGBA before the
// second makes libpng convert to 4 bytes a pixel, and the buffer is sized from that: 2 by 3 pixels
// take 24 bytes.
std::optional<QXIconImage> QXIconImageFromPNG(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  QXIconImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

// The SHA-1 of the path gives 40 hex digits however long the path is and keeps its slashes out of
// the name. The version is part of the name, so a new version does not find the old icon.
std::string QXIconCacheName(std::string_view path, std::string_view version) {
  const auto digest = framework::foundation::sha1(path);
  return fmt::format("{}-{}.png", framework::foundation::hexString(digest), version);
}

std::string QXIconBase64Lines(std::span<const std::uint8_t> data) {
  const std::string flat = tessa_peer_identity::base64::encode(data);
  constexpr std::size_t kLine = 64;
  std::string out;
  // Two more characters for a line break: 100 bytes encode to 136 characters, split 64, 64 and 8,
  // and 136 + 2 * 2 = 140 are reserved.
  out.reserve(flat.size() + flat.size() / kLine * 2);
  for (std::size_t at = 0; at < flat.size(); at += kLine) {
    if (at != 0) out += "\r\n";
    out.append(flat, at, kLine);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> QXIconDataFromBase64(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '/' || c == '=';
    // This drops the line breaks that QXIconBase64Lines puts in, before the text is decoded.
    if (alphabet) kept += c;
  }
  return tessa_peer_identity::base64::decode(kept);
}

// log_ is built from the member, since the parameter has been moved from by then; dependencies_
// must therefore be declared before log_ in the class.
QXIconService::QXIconService(std::shared_ptr<QXIconLookupProtocol> lookup, QXIconServiceDependencies dependencies)
    : lookup_(std::move(lookup)), dependencies_(std::move(dependencies)), log_(dependencies_.log) {}

std::shared_ptr<QXIconService> QXIconService::serverServiceWithChannel(
    std::shared_ptr<framework::networking::connectivity::QXChannel> channel,
    std::shared_ptr<QXIconLookupProtocol> iconLookup, QXIconServiceDependencies dependencies) {
  return serviceWithChannel<QXIconService>(std::move(channel), kServerRole, std::move(iconLookup),
                                           std::move(dependencies));
}

std::shared_ptr<QXIconService> QXIconService::clientServiceWithChannel(
    std::shared_ptr<framework::networking::connectivity::QXChannel> channel, QXIconServiceDependencies dependencies) {
  // This side has no lookup, so a request that reaches it is logged and not answered.
  return serviceWithChannel<QXIconService>(std::move(channel), kClientRole, nullptr, std::move(dependencies));
}

void QXIconService::streamDidReceiveMessage(const QXReadDataPtr& message, std::uint8_t type) {
  if (dependencies_.mainQueue->isMainThread()) {
    handleStreamMessage(message, type);
    return;
  }
  // Not waited for: a busy main thread must not hold the session's stream receiver, and with it
  // every stream channel. What waits for the main thread is bounded; a peer that asks faster than
  // the icons are drawn loses requests.
  if (waitingForMain_->fetch_add(1) >= kQXIconMessagesWaitingForMain) {
    // fetch_add returns the count before this message: with 64 waiting, the next one sees 64 and
    // is dropped, so its own addition is taken back.
    waitingForMain_->fetch_sub(1);
    static sorvik_utils::log::RateLimit limit;
    if (auto text = limit.admitted([&] {
          return fmt::format("Icon message of type {} dropped: {} wait for the main thread", type,
                             kQXIconMessagesWaitingForMain);
        })) {
      log_.write(framework::foundation::QXLogLevel::Warn, *text);
    }
    return;
  }
  // The weak pointer keeps a queued message from holding the service alive. The counter is
  // captured through its own shared pointer, so it is lowered even when the service is gone, and
  // lowered before the handling, so that it counts messages that wait and not the one being drawn.
  std::weak_ptr<QXService> weak = weak_from_this();
  dependencies_.mainQueue->post([weak, waiting = waitingForMain_, message, type] {
    waiting->fetch_sub(1);
    if (auto self = std::static_pointer_cast<QXIconService>(weak.lock())) self->handleStreamMessage(message, type);
  });
}

void QXIconService::dgramDidReceiveMessage(const QXReadDataPtr&, std::uint8_t) {
  // A peer sends as many datagrams here as it likes.
  static sorvik_utils::log::RateLimit limit;
  if (auto text = limit.admitted([] { return std::string("The Icon Service shouldn't use dgrams!"); })) {
    log_.assertion("false", *text);
  }
}

void QXIconService::handleStreamMessage(const QXReadDataPtr& message, std::uint8_t type) {
  if (!message) return;
  if (type == kQXIconRequestMessage) processIconNetworkRequest(*message);
  else if (type == kQXIconResponseMessage) processIconNetworkResponse(*message);
}

void QXIconService::processIconNetworkRequest(const QXReadData& message) {
  const auto d = message.propertyList();
  const json::Object* object = d ? d->as_object() : nullptr;
  if (!object || !object->contains("path")) return;
  const std::string* path = memberText(*object, "path");
  const std::string* version = memberText(*object, "version");
  // A path or version that is not text counts as missing: the peer's values are never trusted.
  if (!path || !version) {
    log_.write(QXLogLevel::Error, "Failed to process icon request, null values in dict: " + dictionaryText(*d));
    return;
  }
  const auto data = lookup_ ? lookup_->pngIconDataForPath(*path, kQXIconPixelSize, kQXIconPixelSize) : std::nullopt;
  // Nothing goes back to the asking side, so its observers hear nothing and a later
  // requestIconAtPath for the same icon asks again.
  if (!data) {
    log_.write(QXLogLevel::Error, fmt::format("No icon image for path: {}, nothing answered", *path));
    return;
  }
  sendResponseWithIconData(*data, *path, *version);
}

void QXIconService::sendResponseWithIconData(const QXPNGData& data, const std::string& path,
                                             const std::string& version) {
  // Path and version go back as they came, since the receiver builds the cache name from them; a
  // changed value would put the icon where requestIconAtPath does not look.
  const json::Value response(json::Object{{"path", path}, {"version", version}, {"icon", QXIconBase64Lines(data)}});
  const auto message = QXWriteData::writeDataWithPropertyList(response);
  platform::foundation::QXError error;
  if (!message || !streamSendMessage(*message, kQXIconResponseMessage, &error))
    log_.write(QXLogLevel::Error, "Error sending Icon Service response message: " + error.description);
}

void QXIconService::processIconNetworkResponse(const QXReadData& message) {
  const auto d = message.propertyList();
  const json::Object* object = d ? d->as_object() : nullptr;
  if (!object || !object->contains("path") || !object->contains("icon") || !object->contains("version")) return;
  if (isNullMember(*object, "path") || isNullMember(*object, "icon") || isNullMember(*object, "version")) {
    log_.write(QXLogLevel::Error, "Failed to process icon, null values");
    return;
  }
  const std::string* path = memberText(*object, "path");
  const std::string* version = memberText(*object, "version");
  const std::string* icon = memberText(*object, "icon");
  if (!path || !version || !icon) return;
  const auto data = QXIconDataFromBase64(*icon);
  if (!data) return;
  // Decoded before caching, so bytes that do not decode as a PNG reach neither the cache nor the
  // observers.
  const auto image = QXIconImageFromPNG(*data);
  if (!image) return;
  // Cached first, so an observer that asks for the same path and version from its callback can
  // find the icon in memory.
  cacheIcon(*data, *path, *version);
  notifyObserversWithIcon(*image, *path);
}

std::optional<std::filesystem::path> QXIconService::cacheFile(std::string_view name) const {
  if (dependencies_.cacheFile) return dependencies_.cacheFile(name);
  return framework::foundation::QXCachesSubDirectoryFilePath("Icons", name);
}

void QXIconService::cacheIcon(const std::vector<std::uint8_t>& data, const std::string& path,
                              const std::string& version) {
  const std::string name = QXIconCacheName(path, version);
  {
    std::lock_guard held(cacheLock_);
    // Icons that were written to files are not lost by this: requestIconAtPath reads them back
    // into memory.
    if (iconCache_.size() >= kMemoryCacheLimit) iconCache_.clear();
    iconCache_[name] = data;
  }
  // Done outside the lock, so a slow disk does not hold up those who read the memory cache. A
  // failed write is logged, and the icon stays in memory either way.
  if (const auto file = cacheFile(name); file && !writeAtomically(*file, data))
    log_.write(QXLogLevel::Error, "Failed to write the icon cache file " + file->string());
}

void QXIconService::notifyObserversWithIcon(const QXIconImage& image, const std::string& path) {
  // Reached through streamDidReceiveMessage, so observers are called on the main thread.
  for (const auto& observer : observerRepo_.allObservers()) observer->iconServiceReceivedIcon(image, path);
}

void QXIconService::addIconObserver(const std::shared_ptr<QXIconObserver>& observer) {
  observerRepo_.addObserver(observer, "IconService");
}

void QXIconService::removeIconObserver(const QXIconObserver* observer) { observerRepo_.removeObserver(observer); }

std::optional<QXIconImage> QXIconService::requestIconAtPath(const std::optional<std::string>& path,
                                                            const std::optional<std::string>& version) {
  if (!path) return std::nullopt;
  // "Unknown" goes into both the cache name and the request, and the peer sends it back, so the
  // answer is stored under the name looked up here.
  const std::string v = version.value_or("Unknown");
  const std::string name = QXIconCacheName(*path, v);
  std::optional<std::vector<std::uint8_t>> data;
  {
    std::lock_guard held(cacheLock_);
    if (const auto found = iconCache_.find(name); found != iconCache_.end()) data = found->second;
  }
  if (!data) {
    if (const auto file = cacheFile(name)) data = readFile(*file);
    if (data) {
      std::lock_guard held(cacheLock_);
      iconCache_[name] = *data;
    }
  }
  // The cache holds PNG bytes, not pixels, so a hit is decoded again at each call.
  if (data) return QXIconImageFromPNG(*data);
  // Requests under way are not remembered: asking again before the answer sends another.
  sendRequestForIconAtPath(*path, v);
  return std::nullopt;
}

void QXIconService::sendRequestForIconAtPath(const std::string& path, const std::string& version) {
  const json::Value request(json::Object{{"path", path}, {"version", version}});
  const auto message = QXWriteData::writeDataWithPropertyList(request);
  platform::foundation::QXError error;
  if (!message || !streamSendMessage(*message, kQXIconRequestMessage, &error))
    log_.write(QXLogLevel::Error, "Error sending Icon Service request message: " + error.description);
}

}  // namespace app::icon_service
