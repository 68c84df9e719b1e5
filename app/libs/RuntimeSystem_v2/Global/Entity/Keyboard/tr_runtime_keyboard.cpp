/*
 * Declares, by name, the properties that make up a keyboard key, a row and a layout. For each
 * class, setupRuntimeObjects makes the properties and passes them to setupRuntimeObject, while
 * slots pairs the same names with the members that hold them, so a name has to be spelled alike in
 * both places. The classes nest through element classes: a layout's rows take row objects, and a
 * row's keys take key objects.
 */
#include "app/libs/RuntimeSystem_v2/Global/Entity/Keyboard/tr_runtime_keyboard.h"

#include <fmt/format.h>

#include <initializer_list>
#include <source_location>
#include <utility>

namespace app::runtime_system {
namespace {

constexpr auto kClient = QXRuntimePropertyTruthClient;
constexpr auto kServer = QXRuntimePropertyTruthServer;
constexpr auto kPersistent = QXRuntimePropertyStoragePersistent;

// The table order's "is nil" report for each property that was not made.
void reportMissing(std::initializer_list<std::pair<const char*, bool>> made, std::source_location where) {
  // Logs one assertion for each false flag and goes on to the next name; "width" gives the
  // expression "self.width" and the message "width is nil". The caller passes its own location,
  // since taking it here would name this helper instead.
  for (const auto& [name, present] : made) {
    if (!present) QXRuntimeObject::log().assertion(fmt::format("self.{}", name), fmt::format("{} is nil", name), where);
  }
}

}  // namespace

const QXRuntimeSystem::SlotTable& TRRuntimeKeyboardKey::slots() const {
  // Built on the first call and shared by every key, which works because the entries name members
  // of the class, not of one object.
  static const SlotTable table{
      {"type", slot(&TRRuntimeKeyboardKey::type_)},
      {"keyCode", slot(&TRRuntimeKeyboardKey::keyCode_)},
      {"width", slot(&TRRuntimeKeyboardKey::width_)},
      {"height", slot(&TRRuntimeKeyboardKey::height_)},
      {"maxHeight", slot(&TRRuntimeKeyboardKey::maxHeight_)},
      {"stackOnPreviousKey", slot(&TRRuntimeKeyboardKey::stackOnPreviousKey_)},
      {"displayDescription", slot(&TRRuntimeKeyboardKey::displayDescription_)},
  };
  return table;
}

void TRRuntimeKeyboardKey::setupRuntimeObjects() {
  setupRuntimeObject(QXIntegerProperty::make("type", kClient, kPersistent, 0));
  // The one key property with server truth. Its default of -1 keeps an untouched key code distinct
  // from code 0.
  setupRuntimeObject(QXIntegerProperty::make("keyCode", kServer, kPersistent, -1));
  setupRuntimeObject(QXFloatProperty::make("width", kClient, kPersistent, 1.0));
  setupRuntimeObject(QXFloatProperty::make("height", kClient, kPersistent, 1.0));
  setupRuntimeObject(QXFloatProperty::make("maxHeight", kClient, kPersistent, 0.0));
  setupRuntimeObject(QXBooleanProperty::make("stackOnPreviousKey", kClient, kPersistent, false));
  setupRuntimeObject(QXBooleanProperty::make("displayDescription", kClient, kPersistent, false));
  // The flags are computed at this call, so it must follow the setup calls above; placed earlier,
  // it would report members that are still to be filled.
  reportMissing({{"type", type_ != nullptr},
                 {"keyCode", keyCode_ != nullptr},
                 {"width", width_ != nullptr},
                 {"height", height_ != nullptr},
                 {"maxHeight", maxHeight_ != nullptr},
                 {"stackOnPreviousKey", stackOnPreviousKey_ != nullptr},
                 {"displayDescription", displayDescription_ != nullptr}},
                std::source_location::current());
}

const QXRuntimeSystem::SlotTable& TRRuntimeKeyboardRow::slots() const {
  static const SlotTable table{{"keys", slot(&TRRuntimeKeyboardRow::keys_)}};
  return table;
}

void TRRuntimeKeyboardRow::setupRuntimeObjects() {
  setupRuntimeObject(QXArrayProperty::make("keys", kServer, kPersistent, objectClass<TRRuntimeKeyboardKey>()));
}

const QXRuntimeSystem::SlotTable& TRRuntimeKeyboardLayout::slots() const {
  static const SlotTable table{
      {"label", slot(&TRRuntimeKeyboardLayout::label_)},
      {"rows", slot(&TRRuntimeKeyboardLayout::rows_)},
  };
  return table;
}

void TRRuntimeKeyboardLayout::setupRuntimeObjects() {
  // Unlike the key's numbers and flags, the label is given no default value here.
  setupRuntimeObject(QXRuntimeProperty::make<QXStringProperty>("label", kServer, kPersistent));
  setupRuntimeObject(QXArrayProperty::make("rows", kServer, kPersistent, objectClass<TRRuntimeKeyboardRow>()));
  reportMissing({{"label", label_ != nullptr}, {"rows", rows_ != nullptr}}, std::source_location::current());
}

}  // namespace app::runtime_system
