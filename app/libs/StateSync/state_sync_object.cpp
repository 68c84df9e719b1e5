/*
 * Passes a node's observer requests to the shared hub together with the node's store handle, by
 * which the hub finds the registered store; a handle it does not know is ignored.
 */
#include "app/libs/StateSync/state_sync_object.h"

#include "app/libs/StateSync/state_sync_observation.h"

namespace app::state_sync {

void StateSyncObject::addObserverForRawKeyPath(const std::shared_ptr<StateSyncObserver>& observer,
                                               const std::string& keyPath) const {
  StateSyncObservation::shared()->addObserver(observer, keyPath, stateSync_);
}

void StateSyncObject::removeObserverForRawKeyPath(const std::shared_ptr<StateSyncObserver>& observer,
                                                  const std::string& keyPath) const {
  StateSyncObservation::shared()->removeObserver(observer, keyPath, stateSync_);
}

}  // namespace app::state_sync
