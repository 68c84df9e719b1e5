// One observer registration of the state-store bridge: the keypath and the observer, held weakly
// so that a registration outlives its observer until it is pruned. Two registrations are equal
// when they name the same observer object and equal keypaths. A plain value.
#pragma once

#include <memory>
#include <string>

namespace framework::runtime {

// Told of every change at or below a registered keypath, on the main queue, with the full keypath.
class QXCoreKeypathObserver {
 public:
  virtual ~QXCoreKeypathObserver() = default;
  virtual void keypathDidChange(const std::string& keypath) = 0;
};

class QXCoreObserverInfo {
 public:
  static QXCoreObserverInfo observerForObject(std::weak_ptr<QXCoreKeypathObserver> object, std::string keypath);

  const std::string& keypath() const { return keypath_; }
  const std::weak_ptr<QXCoreKeypathObserver>& object() const { return object_; }
  // Whether the registration names this observer object, gone or not.
  bool isObject(const std::weak_ptr<QXCoreKeypathObserver>& object) const;

  // "<QXCoreObserverInfo: 0x… object=0x… keypath=…>", the object "nil" once it is gone.
  std::string description() const;

  friend bool operator==(const QXCoreObserverInfo& a, const QXCoreObserverInfo& b) {
    return a.isObject(b.object_) && a.keypath_ == b.keypath_;
  }

 private:
  QXCoreObserverInfo(std::weak_ptr<QXCoreKeypathObserver> object, std::string keypath)
      : keypath_(std::move(keypath)), object_(std::move(object)) {}

  std::string keypath_;
  std::weak_ptr<QXCoreKeypathObserver> object_;
};

}  // namespace framework::runtime
