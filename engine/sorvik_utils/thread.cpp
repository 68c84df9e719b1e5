/*
 * Keeps each thread's full name in a thread-local string and in a shared, mutex-guarded map, and
 * gives the operating system a shortened copy. Setting a name updates all three; forgetting it
 * removes just the map entry.
 */
#include "sorvik_utils/thread.h"

#include <pthread.h>

#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace sorvik_utils::thread {
namespace {

// Linux allows 16 bytes with the closing NUL and rejects a longer name outright instead of cutting
// it.
constexpr std::size_t kOsNameLimit = 15;

// Process-wide: lets a tool list every worker by its full name, not only the calling thread.
struct NameRegistry {
  std::mutex mutex;
  std::unordered_map<std::thread::id, std::string> names;
};

NameRegistry& registry() {
  // Never deleted, so a detached thread still running during process exit can use the mutex and
  // map.
  static NameRegistry* instance = new NameRegistry();
  return *instance;
}

thread_local std::string current;

std::string cut_for_os(std::string_view name) {
  if (name.size() <= kOsNameLimit) return std::string(name);
  // Starts at the first dropped byte and steps back while that is a continuation byte. With 14
  // ASCII bytes and a two-byte character, index 15 is the second half, so the cut moves to 14.
  std::size_t cut = kOsNameLimit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // UTF-8 continuation
  return std::string(name.substr(0, cut));
}

}  // namespace

std::string_view current_name() { return current; }

void set_current_name(std::string_view name) {
  detail::check_name(name);
  current = std::string(name);
  {
    std::lock_guard lock(registry().mutex);
    registry().names[std::this_thread::get_id()] = current;
  }
  pthread_setname_np(pthread_self(), cut_for_os(name).c_str());
}

std::string name_of(std::thread::id id) {
  std::lock_guard lock(registry().mutex);
  auto found = registry().names.find(id);
  return found == registry().names.end() ? std::string() : found->second;
}

std::string os_name() {
  char buffer[64] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

namespace detail {

void check_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) throw std::invalid_argument("thread name holds a NUL byte");
}

void forget_current_name() {
  std::lock_guard lock(registry().mutex);
  registry().names.erase(std::this_thread::get_id());
}

Panic panic_from_current_exception() {
  try {
    // Rethrows the exception being handled to sort it by type, so this must be called from inside
    // a catch block; with none active, the program terminates.
    throw;
  } catch (const std::exception& e) {
    return Panic{std::string(e.what())};
  } catch (const std::string& text) {
    return Panic{text};
  } catch (const char* text) {
    return Panic{text ? std::optional<std::string>(text) : std::nullopt};
  } catch (...) {
    return Panic{std::nullopt};
  }
}

}  // namespace detail
}  // namespace sorvik_utils::thread
