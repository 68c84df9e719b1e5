// One two-way binding between a node key and a key of another object. Each side's change is
// copied to the other with both observations stopped, so a copy is never echoed back at once; a
// store write still returns later as a store change and is copied once more, with the same value.
// Made, unbound and told of node changes on the main thread; the object's change callback may
// come on any thread and its copy then runs on the main queue.
#pragma once

#include <memory>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"
#include "app/libs/RuntimeSystem_v2/Global/qx_key_value_observable.h"

namespace app::runtime_system {

class QXCoreStateSyncPropertyBind final : public QXCoreStateSystemKeypathObserver,
                                          public std::enable_shared_from_this<QXCoreStateSyncPropertyBind> {
 public:
  // Copies the node's value to the object, then binds.
  static std::shared_ptr<QXCoreStateSyncPropertyBind> bindKeypath(const std::string& systemKeypath,
                                                                  const std::shared_ptr<QXCoreStateSystem>& system,
                                                                  const std::shared_ptr<QXKeyValueObservable>& object,
                                                                  const std::string& targetKeypath);
  ~QXCoreStateSyncPropertyBind() override;

  bool bound() const { return bound_; }
  const std::weak_ptr<QXCoreStateSystem>& system() const { return system_; }
  const std::string& systemKeypath() const { return systemKeypath_; }
  const std::weak_ptr<QXKeyValueObservable>& targetObject() const { return targetObject_; }
  const std::string& targetKeypath() const { return targetKeypath_; }

  // Stops both observations; logs when not bound.
  void unbindObject(const std::shared_ptr<QXKeyValueObservable>& object);

  void systemDidChangeKeypath(QXCoreStateSystem& system, const std::string& keypath) override;

 private:
  QXCoreStateSyncPropertyBind(const std::string& systemKeypath, const std::shared_ptr<QXCoreStateSystem>& system,
                              const std::shared_ptr<QXKeyValueObservable>& object, const std::string& targetKeypath);

  void syncValueFromProperty();
  void syncValueFromTarget();
  void bind();
  void unbind();
  void targetDidChange();
  // The "<object>.<key> <=> <node>.<key>" part of the log lines.
  std::string sides(const std::shared_ptr<QXKeyValueObservable>& object) const;

  bool bound_ = false;
  std::weak_ptr<QXCoreStateSystem> system_;
  std::string systemKeypath_;
  std::weak_ptr<QXKeyValueObservable> targetObject_;
  std::string targetKeypath_;
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue_;
  framework::foundation::QXLogWriter log_;
  QXKeyValueObservation observation_;
};

}  // namespace app::runtime_system
