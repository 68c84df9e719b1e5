// What the display-product tests share: a state tree over an in-memory store on the test's manual
// main queue, and service dependencies that write "vexa.service_did_init" into it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/Vexa/qx_vexa_service.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik/state_store.h"

namespace app::vexa::testing {

// Builds the tree on a fresh in-memory store and settles it on the caller's queue, so a test can
// pass the result straight to serviceDependencies.
inline std::shared_ptr<app::runtime_system::TRGlobal> makeTree(
    const std::shared_ptr<platform::dispatch::ManualMainQueue>& queue, framework::foundation::QXLogSink log) {
  sorvik_runtime_handle* handle = nullptr;
  // EXPECT is used because gtest's fatal ASSERT macros compile only in functions returning void.
  EXPECT_EQ(sorvik_global_state_new_in_memory(&handle).code, SorvikResultSuccess);
  auto tree = app::runtime_system::TRGlobal::initWithState(handle, {queue, std::move(log), true, "TessaronDrennor", {}});
  // A manual queue runs posted work only when told to, so anything posted to it during
  // initialisation runs here, before the caller sees the tree.
  queue->drain();
  return tree;
}

inline QXVexaServiceDependencies serviceDependencies(const std::shared_ptr<platform::dispatch::ManualMainQueue>& queue,
                                                     framework::foundation::QXLogSink log,
                                                     const std::shared_ptr<app::runtime_system::TRGlobal>& tree) {
  QXVexaServiceDependencies deps;
  deps.mainQueue = queue;
  deps.log = std::move(log);
  // The weak pointer keeps these dependencies from extending the node's life; once the node is
  // gone, a write is silently dropped.
  deps.writeServiceDidInit = [vexa = std::weak_ptr(tree->vexa())](bool value) {
    if (auto node = vexa.lock()) node->setServiceDidInit(value);
  };
  return deps;
}

}  // namespace app::vexa::testing
