// Input: bytes that spell a property list (a kind byte, then that kind's bytes). Written as the
// value and as the default of collections of keyboard keys, of integer properties and of plain
// elements; the form read back converts to an equal value, and writing it again changes nothing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "../require.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Collections/qx_collection_property.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Values/qx_value_properties.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/Keyboard/tr_runtime_keyboard.h"
#include "platform/dispatch/manual_main_queue.h"

namespace {

using namespace app::runtime_system;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  template <typename T>
  T raw() {
    T out{};
    std::uint8_t bytes[sizeof(T)] = {};
    for (auto& b : bytes) b = byte();
    std::memcpy(&out, bytes, sizeof(T));
    return out;
  }
  bool done() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string keyFrom(Reader& in) {
  static const char* const keys[] = {"keyCode", "width", "stackOnPreviousKey", "0", "1", "x"};
  return keys[in.byte() % 6];
}

QXPlist plistFrom(Reader& in, int depth) {
  // Absent only at the top: a property list holds no absent element.
  switch (in.byte() % (depth == 0 ? 11 : 10)) {
    case 0: return in.byte() % 2 == 1;
    case 1: return in.raw<std::int64_t>();
    case 2: {
      // NaN equals nothing, not even itself, so no form with it could read back equal.
      const double real = in.raw<double>();
      return std::isnan(real) ? 0.0 : real;
    }
    case 3: {
      std::string text(in.byte() % 8, '\0');
      for (auto& c : text) c = static_cast<char>(in.byte());
      return text;
    }
    case 4: return QXPlistDate{std::chrono::microseconds(in.raw<std::int32_t>())};
    case 5: return QXPlistData{{in.byte(), in.byte()}};
    case 6: {
      QXPlistArray array;
      for (int n = depth < 4 ? in.byte() % 5 : 0; n > 0; --n) array.push_back(plistFrom(in, depth + 1));
      return array;
    }
    case 7: {
      QXPlistDictionary dictionary;
      for (int n = depth < 4 ? in.byte() % 5 : 0; n > 0; --n) {
        std::string key = keyFrom(in);
        dictionary.insert_or_assign(std::move(key), plistFrom(in, depth + 1));
      }
      return dictionary;
    }
    case 8: return QXPlistNull{};
    case 9: return static_cast<int>(in.byte()) - 128;
    default: return {};
  }
}

// A key's form has no entry for a child cleared to none, and a copy gives that child its default
// instead; so a copy keeps the form only when every key element is whole (`children` entries).
bool holdsWholeElements(const QXPlist& form, std::size_t children) {
  if (children == 0) return true;
  const auto whole = [&](const QXPlist& element) {
    const auto* members = element.get<QXPlistDictionary>();
    return members == nullptr || members->size() == children;
  };
  if (const auto* array = form.get<QXPlistArray>()) return std::all_of(array->begin(), array->end(), whole);
  if (const auto* dictionary = form.get<QXPlistDictionary>()) {
    return std::all_of(dictionary->begin(), dictionary->end(), [&](const auto& entry) { return whole(entry.second); });
  }
  return true;
}

template <typename Collection>
void roundTrip(const QXRuntimeClass& objectClass, const QXPlist& defaults, const QXPlist& value,
               std::size_t children = 0) {
  auto collection = Collection::makeWithDefaultPlistValue("c", QXRuntimePropertyTruthServer, 0, objectClass, defaults);
  if (!collection) {
    sorvik_fuzz::require(!defaults.isAbsent(), "an absent default is accepted");
    return;
  }
  collection->setPlistValue(value);
  const QXPlist form = collection->plistValue();
  const auto before = collection->value();
  collection->setPlistValue(form);
  sorvik_fuzz::require(collection->plistValue() == form, "a form written back reads back the same");
  const auto after = collection->value();
  sorvik_fuzz::require(before.has_value() == after.has_value(), "a form written back keeps the value present");
  (void)collection->defaultPlistValue();
  (void)collection->isDefault();
  const auto copied = collection->copy();
  if (holdsWholeElements(form, children)) {
    sorvik_fuzz::require(copied->plistValue() == form, "a copy has the same form");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = [] {
    QXRuntimeObject::setObserverCallbackQueue(std::make_shared<platform::dispatch::ManualMainQueue>());
    QXRuntimeObject::setLogSink([](auto, auto, auto, const auto&) {});
    return true;
  }();
  (void)installed;
  Reader in(data, size);
  const QXPlist defaults = plistFrom(in, 0);
  const QXPlist value = plistFrom(in, 0);
  const auto keys = QXRuntimeSystem::objectClass<TRRuntimeKeyboardKey>();
  const auto integers = QXRuntimeClass::property<QXIntegerProperty>();
  const auto plain = QXRuntimeClass::plist(QXPlistClass::Number);
  const std::size_t keyChildren = QXRuntimeSystem::make<TRRuntimeKeyboardKey>("k")->objectDictionary().size();
  roundTrip<QXArrayProperty>(keys, defaults, value, keyChildren);
  roundTrip<QXDictionaryProperty>(keys, defaults, value, keyChildren);
  roundTrip<QXArrayProperty>(integers, defaults, value);
  roundTrip<QXDictionaryProperty>(integers, defaults, value);
  roundTrip<QXArrayProperty>(plain, defaults, value);
  return 0;
}
