// The keyboard-layout model of the older runtime: a layout is a label and rows, a row is keys, a
// key is its type, key code, size and two flags, each a system of registered properties. Nothing
// in the application makes one. Made by QXRuntimeSystem::make<T>(identifier); threads as for any
// system.
#pragma once

#include <memory>
#include <string>

#include "app/libs/RuntimeSystem_v2/Foundation/Property/Collections/qx_collection_property.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Values/qx_value_properties.h"
#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_runtime_system.h"

namespace app::runtime_system {

class TRRuntimeKeyboardKey final : public QXRuntimeSystem {
  QX_RUNTIME_CLASS(TRRuntimeKeyboardKey)
  using QXRuntimeSystem::QXRuntimeSystem;

  const std::shared_ptr<QXIntegerProperty>& type() const { return type_; }
  const std::shared_ptr<QXIntegerProperty>& keyCode() const { return keyCode_; }
  const std::shared_ptr<QXFloatProperty>& width() const { return width_; }
  const std::shared_ptr<QXFloatProperty>& height() const { return height_; }
  const std::shared_ptr<QXFloatProperty>& maxHeight() const { return maxHeight_; }
  const std::shared_ptr<QXBooleanProperty>& stackOnPreviousKey() const { return stackOnPreviousKey_; }
  const std::shared_ptr<QXBooleanProperty>& displayDescription() const { return displayDescription_; }

 protected:
  void setupRuntimeObjects() override;
  const SlotTable& slots() const override;

 private:
  std::shared_ptr<QXIntegerProperty> type_;
  std::shared_ptr<QXIntegerProperty> keyCode_;
  std::shared_ptr<QXFloatProperty> width_;
  std::shared_ptr<QXFloatProperty> height_;
  std::shared_ptr<QXFloatProperty> maxHeight_;
  std::shared_ptr<QXBooleanProperty> stackOnPreviousKey_;
  std::shared_ptr<QXBooleanProperty> displayDescription_;
};

class TRRuntimeKeyboardRow final : public QXRuntimeSystem {
  QX_RUNTIME_CLASS(TRRuntimeKeyboardRow)
  using QXRuntimeSystem::QXRuntimeSystem;

  // Elements are TRRuntimeKeyboardKey.
  const std::shared_ptr<QXArrayProperty>& keys() const { return keys_; }

 protected:
  void setupRuntimeObjects() override;
  const SlotTable& slots() const override;

 private:
  std::shared_ptr<QXArrayProperty> keys_;
};

class TRRuntimeKeyboardLayout final : public QXRuntimeSystem {
  QX_RUNTIME_CLASS(TRRuntimeKeyboardLayout)
  using QXRuntimeSystem::QXRuntimeSystem;

  const std::shared_ptr<QXStringProperty>& label() const { return label_; }
  // Elements are TRRuntimeKeyboardRow.
  const std::shared_ptr<QXArrayProperty>& rows() const { return rows_; }

 protected:
  void setupRuntimeObjects() override;
  const SlotTable& slots() const override;

 private:
  std::shared_ptr<QXStringProperty> label_;
  std::shared_ptr<QXArrayProperty> rows_;
};

}  // namespace app::runtime_system
