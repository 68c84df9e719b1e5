// A thread that runs one block and can be waited for. The thread starts at creation and names
// itself (the given name, else "QXBlockThread"); waitUntilExit blocks until the block has
// returned, and returns at once every later time. Releasing the object joins the thread.
#pragma once

#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>

namespace framework::foundation {

class QXBlockThread {
 public:
  using Block = std::function<void()>;

  static std::unique_ptr<QXBlockThread> threadNamed(std::string name, Block mainBlock);
  static std::unique_ptr<QXBlockThread> threadWithMainBlock(Block mainBlock);

  QXBlockThread(std::string name, Block mainBlock);
  ~QXBlockThread();
  QXBlockThread(const QXBlockThread&) = delete;
  QXBlockThread& operator=(const QXBlockThread&) = delete;

  void waitUntilExit();
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  // Counted down once, when the block has returned; a latch stays open for every later wait.
  std::latch done_{1};
  std::thread thread_;
};

}  // namespace framework::foundation
