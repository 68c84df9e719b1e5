// One binding between a value property's typed value and one key of another object, kept equal
// both ways without echo: each copy runs with both observations stopped. The property's binding
// table owns the binding; the binding holds the property and the target weakly, and a target that
// has gone ends the binding with one Error line, and a target change refused by a read-only
// property is logged rather than thrown into the main queue. Every copy runs on the main queue: a target
// change raised on another thread is posted there.
#pragma once

#include <memory>
#include <string>

#include "app/libs/RuntimeSystem_v2/Foundation/Property/qx_runtime_property.h"

namespace app::runtime_system {

class QXRuntimePropertyBind final : public QXRuntimeObjectObserver,
                                    public std::enable_shared_from_this<QXRuntimePropertyBind> {
 public:
  // Copies the property's value to the target, then observes both.
  static std::shared_ptr<QXRuntimePropertyBind> bindRuntimeProperty(const std::shared_ptr<QXRuntimeProperty>& property,
                                                                    const std::shared_ptr<QXKeyValueObservable>& target,
                                                                    const std::string& targetKeyPath);
  ~QXRuntimePropertyBind() override;
  QXRuntimePropertyBind(const QXRuntimePropertyBind&) = delete;
  QXRuntimePropertyBind& operator=(const QXRuntimePropertyBind&) = delete;

  bool bound() const { return bound_; }
  std::shared_ptr<QXRuntimeProperty> property() const { return property_.lock(); }
  std::shared_ptr<QXKeyValueObservable> targetObject() const { return target_.lock(); }
  const std::string& targetKeyPath() const { return targetKeyPath_; }

  // When the target has gone: logs once, stops observing and answers true.
  bool endIfTargetGone();

  void runtimeObjectDidChange(QXRuntimeObject& object) override;

 private:
  QXRuntimePropertyBind(const std::shared_ptr<QXRuntimeProperty>& property,
                        const std::shared_ptr<QXKeyValueObservable>& target, std::string targetKeyPath);

  void syncValueFromProperty();
  void syncValueFromTarget();
  void bind();
  void unbind();
  void targetDidChange();

  std::weak_ptr<QXRuntimeProperty> property_;
  const QXRuntimeObject* propertyIdentity_;
  std::weak_ptr<QXKeyValueObservable> target_;
  std::string targetKeyPath_;
  std::string bindingKey_;
  bool bound_ = false;
  bool ended_ = false;
  QXKeyValueObservation observation_;
};

}  // namespace app::runtime_system
