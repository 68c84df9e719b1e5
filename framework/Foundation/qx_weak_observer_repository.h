// A repository of weakly held observers keyed by their address. An entry whose observer has gone
// stays until it is removed, and is logged each time the live observers are listed; a new observer
// at the address of a gone one takes over its entry. No lock: each repository belongs to one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/Foundation/qx_log_sink.h"

namespace framework::foundation {

// One weakly held observer with its identity ("<class>:<address>"), fixed when it was wrapped.
class QXWeakObserverWrapper {
 public:
  template <typename T>
  static QXWeakObserverWrapper wrapperWithObject(const std::shared_ptr<T>& object) {
    return QXWeakObserverWrapper(object, object ? typeid(*object).name() : typeid(T).name());
  }

  const std::string& identityString() const { return identityString_; }
  const std::weak_ptr<void>& weakPointer() const { return weakPointer_; }
  const void* pointer() const { return pointer_; }
  const std::string& debugInfo() const { return debugInfo_; }
  void setDebugInfo(std::string debugInfo) { debugInfo_ = std::move(debugInfo); }
  bool valid() const { return !weakPointer_.expired(); }

 private:
  QXWeakObserverWrapper(std::shared_ptr<const void> object, const char* mangledClassName);

  std::string identityString_;
  std::weak_ptr<void> weakPointer_;
  const void* pointer_ = nullptr;
  std::string debugInfo_;
};

// The address as "%p" writes it.
std::string addressText(const void* address);
// The readable name of a mangled type name.
std::string demangledName(const char* mangledName);

class QXWeakObserverRepositoryBase {
 public:
  explicit QXWeakObserverRepositoryBase(QXLogSink sink = {}) : log_(std::move(sink)) {}

  void removeObserver(const void* address);
  bool containsObserver(const void* address) const;

 protected:
  void add(QXWeakObserverWrapper wrapper, std::string debugInfo);
  // The live observers in key order; every gone one is logged and kept.
  std::vector<std::shared_ptr<void>> live();

 private:
  QXLogWriter log_;
  std::map<std::string, QXWeakObserverWrapper> repo_;
};

template <typename T>
class QXWeakObserverRepository : public QXWeakObserverRepositoryBase {
 public:
  using QXWeakObserverRepositoryBase::QXWeakObserverRepositoryBase;

  void addObserver(const std::shared_ptr<T>& observer, std::string debugInfo) {
    if (!observer) return;
    add(QXWeakObserverWrapper::wrapperWithObject(observer), std::move(debugInfo));
  }
  void removeObserver(const T* observer) { QXWeakObserverRepositoryBase::removeObserver(observer); }
  bool containsObserver(const T* observer) const { return QXWeakObserverRepositoryBase::containsObserver(observer); }

  std::vector<std::shared_ptr<T>> allObservers() {
    std::vector<std::shared_ptr<T>> out;
    for (auto& object : live()) out.push_back(std::static_pointer_cast<T>(std::move(object)));
    return out;
  }
};

}  // namespace framework::foundation
