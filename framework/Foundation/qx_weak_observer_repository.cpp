/*
 * Keeps weak references in a map keyed by the text of each object's address. Adding stores a
 * wrapper whose identity text was fixed when it was made, and does so only if no live entry holds
 * the same key. Listing locks each weak pointer in turn and hands out strong ones, so the listed
 * objects stay alive at least as long as the caller keeps the vector.
 */
#include "framework/Foundation/qx_weak_observer_repository.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>

namespace framework::foundation {

std::string addressText(const void* address) {
  return address == nullptr ? "0x0" : fmt::format("{}", address);
}

std::string demangledName(const char* mangledName) {
  int status = 0;
  // With no buffer given, the result is allocated by malloc and must be freed here. On failure it
  // is null, the mangled name is returned unchanged, and freeing null does nothing.
  char* readable = abi::__cxa_demangle(mangledName, nullptr, nullptr, &status);
  std::string out = status == 0 && readable != nullptr ? readable : mangledName;
  std::free(readable);
  return out;
}

QXWeakObserverWrapper::QXWeakObserverWrapper(std::shared_ptr<const void> object, const char* mangledClassName)
    : identityString_(demangledName(mangledClassName) + ":" + addressText(object.get())),
      weakPointer_(std::const_pointer_cast<void>(object)),
      pointer_(object.get()) {}

void QXWeakObserverRepositoryBase::add(QXWeakObserverWrapper wrapper, std::string debugInfo) {
  const std::string key = addressText(wrapper.pointer());
  auto found = repo_.find(key);
  if (found != repo_.end() && found->second.valid()) {
    log_.write(QXLogLevel::Info, "nothing to do, the observer was already added");
    return;
  }
  // A gone observer's entry would otherwise shut out the new object living at its address.
  wrapper.setDebugInfo(std::move(debugInfo));
  repo_.insert_or_assign(key, std::move(wrapper));
}

void QXWeakObserverRepositoryBase::removeObserver(const void* address) { repo_.erase(addressText(address)); }

bool QXWeakObserverRepositoryBase::containsObserver(const void* address) const {
  return repo_.contains(addressText(address));
}

std::vector<std::shared_ptr<void>> QXWeakObserverRepositoryBase::live() {
  std::vector<std::shared_ptr<void>> out;
  // Keys sort as text, not as numbers: "0x10" comes before "0x9".
  for (const auto& [key, wrapper] : repo_) {
    if (auto object = wrapper.weakPointer().lock()) {
      out.push_back(std::move(object));
    } else {
      log_.write(QXLogLevel::Info,
                 fmt::format("observer({}) was dealloc-ed for {}", wrapper.identityString(), wrapper.debugInfo()));
    }
  }
  return out;
}

}  // namespace framework::foundation
