/*
 * Keeps call texts in order under one lock; readers get a copy or a count, so a test can look
 * while other threads are still recording.
 */
#include "legacy_session_fakes.h"

#include <algorithm>

namespace legacy_session_fakes {

void CallLog::record(std::string call) {
  std::lock_guard guard(lock_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> CallLog::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

std::size_t CallLog::count(const std::string& call) const {
  std::lock_guard guard(lock_);
  return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
}

void CallLog::clear() {
  std::lock_guard guard(lock_);
  calls_.clear();
}

}  // namespace legacy_session_fakes
