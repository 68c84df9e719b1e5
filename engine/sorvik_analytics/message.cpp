#include "sorvik_analytics/message.h"

#include "sorvik_utils/json/writer.h"

namespace sorvik_analytics {

namespace json = sorvik_utils::json;

std::string timestamp_text(UtcTimestamp t) {
  std::string text = json::codec::format_timestamp(t);
  const auto dot = text.find('.');
  if (dot == std::string::npos) return text;
  std::size_t end = text.size() - 1;  // the "Z"
  while (end > dot + 1 && text[end - 1] == '0') --end;
  if (end == dot + 1) end = dot;
  return text.substr(0, end) + "Z";
}

std::string to_json(const Message& message) {
  std::string out;
  json::Writer w(out);
  const bool track = message.type == Message::Type::Track;
  w.begin_object();
  w.key("type");
  w.string(track ? "track" : "identify");
  if (message.user_id) {
    w.key("userId");
    w.string(*message.user_id);
  }
  w.key("anonymousId");
  w.string(message.anonymous_id);
  if (track) {
    w.key("event");
    w.string(message.event);
  }
  w.key(track ? "properties" : "traits");
  json::Codec<json::Value>::write(w, message.properties);
  if (message.timestamp) {
    w.key("timestamp");
    w.string(timestamp_text(*message.timestamp));
  }
  w.key("context");
  json::Codec<json::Value>::write(w, message.context ? *message.context : json::Value(json::Object{}));
  w.end_object();
  return out;
}

}  // namespace sorvik_analytics
