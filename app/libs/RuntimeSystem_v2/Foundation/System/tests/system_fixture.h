// The tests' systems: a sample with one property of each truth and storage, a text without a
// default, a dictionary and a nested system that owns only client and private values.
#pragma once

#include <memory>
#include <string>

#include "app/libs/RuntimeSystem_v2/Foundation/Property/Collections/qx_collection_property.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Values/qx_value_properties.h"
#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_runtime_system.h"
#include "app/libs/RuntimeSystem_v2/Foundation/tests/runtime_fixture.h"

namespace app::runtime_system::testing {

// A nested system with two integers, both starting at 0. setupRuntimeObjects() makes and registers
// them, and registration fills the members through slots(), so the members are null until make()
// has run.
class InnerSystem final : public QXRuntimeSystem {
  QX_RUNTIME_CLASS(InnerSystem)
  using QXRuntimeSystem::QXRuntimeSystem;
  std::shared_ptr<QXIntegerProperty> a, p;

 protected:
  void setupRuntimeObjects() override {
    setupRuntimeObject(QXIntegerProperty::make("a", QXRuntimePropertyTruthClient, 0, 0));
    setupRuntimeObject(QXIntegerProperty::make("p", QXRuntimePropertyTruthPrivate, 0, 0));
  }
  // The identifiers must match those given in setupRuntimeObjects(), or the child is stored but
  // its member stays null.
  const SlotTable& slots() const override {
    static const SlotTable table{{"a", slot(&InnerSystem::a)}, {"p", slot(&InnerSystem::p)}};
    return table;
  }
};

// A root with six properties and one nested system. A child added here needs three matching
// places: the member, its registration and its slots() entry.
class SampleSystem final : public QXRuntimeSystem {
  QX_RUNTIME_CLASS(SampleSystem)
  using QXRuntimeSystem::QXRuntimeSystem;
  std::shared_ptr<QXIntegerProperty> owned, theirs, scratch;
  std::shared_ptr<QXStringProperty> secret, note;
  std::shared_ptr<QXDictionaryProperty> tags;
  std::shared_ptr<InnerSystem> inner;

 protected:
  void setupRuntimeObjects() override {
    setupRuntimeObject(QXIntegerProperty::make("owned", QXRuntimePropertyTruthServer, 0, 1));
    setupRuntimeObject(QXIntegerProperty::make("theirs", QXRuntimePropertyTruthClient, 0, 2));
    // The only property here with storage 1; the other five are given 0.
    setupRuntimeObject(QXIntegerProperty::make("scratch", QXRuntimePropertyTruthServer, 1, 0));
    setupRuntimeObject(QXStringProperty::make("secret", QXRuntimePropertyTruthPrivate, 0, "s"));
    // The general make is given no default here, so note has none, while secret defaults to "s".
    setupRuntimeObject(QXRuntimeProperty::make<QXStringProperty>("note", QXRuntimePropertyTruthServer, 0));
    setupRuntimeObject(QXDictionaryProperty::make("tags", QXRuntimePropertyTruthServer, 0,
                                                  QXRuntimeClass::plist(QXPlistClass::Number)));
    // make() registers inner's own children first, so inner is complete before it joins this
    // system.
    setupRuntimeObject(make<InnerSystem>("inner"));
  }
  const SlotTable& slots() const override {
    static const SlotTable table{
        {"owned", slot(&SampleSystem::owned)},   {"theirs", slot(&SampleSystem::theirs)},
        {"scratch", slot(&SampleSystem::scratch)}, {"secret", slot(&SampleSystem::secret)},
        {"note", slot(&SampleSystem::note)},     {"tags", slot(&SampleSystem::tags)},
        {"inner", slot(&SampleSystem::inner)},
    };
    return table;
  }
};

// A system whose test adds the children.
class OpenSystem final : public QXRuntimeSystem {
  QX_RUNTIME_CLASS(OpenSystem)
  using QXRuntimeSystem::QXRuntimeSystem;
  // Filled through the slot when a child named x is added; a later x replaces it.
  std::shared_ptr<QXIntegerProperty> x;
  void add(const std::shared_ptr<QXRuntimeObject>& object) { setupRuntimeObject(object); }

 protected:
  // With x as the only declared child, adding another identifier brings the not-defined report,
  // which the registration test relies on.
  const SlotTable& slots() const override {
    static const SlotTable table{{"x", slot(&OpenSystem::x)}};
    return table;
  }
};

}  // namespace app::runtime_system::testing
