// The base object of the older property runtime: a named object with a weak parent, a read-only
// flag, weakly held observers and one non-recursive mutex. Observers are told on the callback
// queue (the main queue): at once when the change is raised there, otherwise by a task posted to
// it that takes its snapshot of the observers when it runs. Objects are always held by
// std::shared_ptr; they may be read and changed from any thread, and the mutex guards whole-tree
// and whole-collection conversions, never an observer call.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_plist.h"
#include "framework/Foundation/qx_log_sink.h"
#include "framework/Foundation/qx_weak_observer_repository.h"
#include "platform/dispatch/main_queue.h"

namespace app::runtime_system {

class QXRuntimeObject;

class QXRuntimeObjectObserver {
 public:
  virtual ~QXRuntimeObjectObserver() = default;
  // On the callback queue.
  virtual void runtimeObjectDidChange(QXRuntimeObject& object) = 0;
};

// Gives a runtime class its name, its kind test and its plain instance; every concrete class of
// the runtime (and of its users) names itself with it. The class must be constructible from an
// identifier alone.
#define QX_RUNTIME_CLASS(Name)                                                                     \
 public:                                                                                           \
  std::string className() const override { return #Name; }                                        \
                                                                                                   \
 protected:                                                                                        \
  bool isKindOfReceiverClass(const ::app::runtime_system::QXRuntimeObject& other) const override { \
    return dynamic_cast<const Name*>(&other) != nullptr;                                          \
  }                                                                                                \
  std::shared_ptr<::app::runtime_system::QXRuntimeObject> newInstance() const override {          \
    return std::make_shared<Name>(identifier());                                                  \
  }                                                                                                \
                                                                                                   \
 public:

class QXRuntimeObject : public std::enable_shared_from_this<QXRuntimeObject> {
 public:
  using ObserverRepository = framework::foundation::QXWeakObserverRepository<QXRuntimeObjectObserver>;

  explicit QXRuntimeObject(std::string identifier);
  virtual ~QXRuntimeObject() = default;
  QXRuntimeObject(const QXRuntimeObject&) = delete;
  QXRuntimeObject& operator=(const QXRuntimeObject&) = delete;

  // One queue for the runtime's every class: the program's main queue unless one was installed.
  static std::shared_ptr<platform::dispatch::MainQueue> observerCallbackQueue();
  static void setObserverCallbackQueue(std::shared_ptr<platform::dispatch::MainQueue> queue);
  // Where the runtime's log lines go: the engine's log unless a sink was installed.
  static framework::foundation::QXLogWriter log();
  static void setLogSink(framework::foundation::QXLogSink sink);

  virtual std::string className() const { return "QXRuntimeObject"; }
  const std::string& identifier() const { return identifier_; }
  std::shared_ptr<QXRuntimeObject> parent() const;
  void setParent(const std::shared_ptr<QXRuntimeObject>& parent);
  bool isReadOnly() const { return readOnly_.load(); }
  virtual void setReadOnly(bool readOnly) { readOnly_.store(readOnly); }

  // The object's mutex (non-recursive); std::lock_guard takes the object itself.
  void lock() const { mutex_.lock(); }
  void unlock() const { mutex_.unlock(); }

  // Same object, or `other` is of the receiver's class (or a subclass of it) with an equal
  // identifier and an equal property-list value: a class and its subclass answer differently.
  bool isEqual(const QXRuntimeObject& other) const;
  // The same class and identifier, parent and read-only flag.
  virtual std::shared_ptr<QXRuntimeObject> copy() const;

  // Abstract here: each logs and answers absent, NO or nothing.
  virtual QXPlist defaultPlistValue() const;
  virtual QXPlist plistValue() const;
  virtual bool isDefault() const;
  virtual void resetToDefault();

  // An observer already there is not added again.
  void addObserver(const std::shared_ptr<QXRuntimeObjectObserver>& observer);
  void removeObserver(const QXRuntimeObjectObserver* observer);
  bool hasObserver(const QXRuntimeObjectObserver* observer) const;
  void tellObserversObjectDidChange();

 protected:
  virtual bool isKindOfReceiverClass(const QXRuntimeObject& other) const;
  virtual std::shared_ptr<QXRuntimeObject> newInstance() const;
  // Parent and read-only flag onto a copy; the flag last, so that the copy's writers ran first.
  void finishCopy(QXRuntimeObject& copy) const;

 private:
  void tellObserversNow();

  const std::string identifier_;
  mutable std::mutex parentLock_;
  std::weak_ptr<QXRuntimeObject> parent_;
  std::atomic<bool> readOnly_ = false;
  // Its own lock: collections change their elements' observers while holding their own mutex.
  mutable std::mutex observersLock_;
  ObserverRepository observers_;
  mutable std::mutex mutex_;
};

}  // namespace app::runtime_system
