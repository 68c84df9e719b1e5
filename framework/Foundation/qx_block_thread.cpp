/*
 * Starts the thread inside the constructor, so the block may be running before the caller has the
 * object. The thread names itself, runs the block, drops the name and then opens the latch.
 */
#include "framework/Foundation/qx_block_thread.h"

#include <stdexcept>

#include "sorvik_utils/thread.h"

namespace framework::foundation {

namespace {
constexpr const char* kClassName = "QXBlockThread";
}

std::unique_ptr<QXBlockThread> QXBlockThread::threadNamed(std::string name, Block mainBlock) {
  return std::make_unique<QXBlockThread>(std::move(name), std::move(mainBlock));
}

std::unique_ptr<QXBlockThread> QXBlockThread::threadWithMainBlock(Block mainBlock) {
  return threadNamed(kClassName, std::move(mainBlock));
}

QXBlockThread::QXBlockThread(std::string name, Block mainBlock) : name_(std::move(name)) {
  thread_ = std::thread([this, block = std::move(mainBlock)] {
    try {
      sorvik_utils::thread::set_current_name(name_.empty() ? kClassName : name_);
    } catch (const std::invalid_argument&) {
      sorvik_utils::thread::set_current_name(kClassName);  // a name with a NUL byte cannot name a thread
    }
    if (block) block();
    sorvik_utils::thread::detail::forget_current_name();
    // Comes last, so a released waiter knows the name has been dropped too.
    done_.count_down();
  });
}

QXBlockThread::~QXBlockThread() {
  // The block must not release its own object, since a thread cannot join itself.
  if (thread_.joinable()) thread_.join();
}

void QXBlockThread::waitUntilExit() { done_.wait(); }

}  // namespace framework::foundation
