// The application's alert: a message, an informative text and buttons in a window of its own, the
// first button the default (Return chooses it). Every text is shown as plain text, so a peer's name
// can never become markup. Shown over the application's windows it is activated at level 36 (above
// the region's overlay), comes to the front again after 0.25 s and closes by itself after 60 s
// without answering; close() answers kClosedResponse, dismiss() answers nobody. A showing completes
// at most once. The closed hook runs on every close, whichever way. Main thread; timers run on the
// main queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <any>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/cancellable.h"

class QDialog;

namespace app::orivane {

class QXAlert : public std::enable_shared_from_this<QXAlert> {
 public:
  enum class Style { Warning, Informational, Critical };
  using Completion = std::function<void(std::int64_t index)>;

  static constexpr std::int64_t kClosedResponse = std::numeric_limits<std::int64_t>::max();
  static constexpr std::chrono::milliseconds kRaiseAgainAfter{250};
  static constexpr std::chrono::seconds kSelfCloseAfter{60};

  static std::shared_ptr<QXAlert> create() { return std::shared_ptr<QXAlert>(new QXAlert()); }
  ~QXAlert();
  QXAlert(const QXAlert&) = delete;
  QXAlert& operator=(const QXAlert&) = delete;

  std::string messageText;
  std::string informativeText;
  Style alertStyle = Style::Warning;
  // The requester's context and, for pairing alerts, where the request came from (0 otherwise).
  std::any userInfo;
  std::uint64_t approvalSource = 0;
  void addButtonWithTitle(std::string title) { buttons_.push_back(std::move(title)); }
  const std::vector<std::string>& buttons() const { return buttons_; }

  // Shows the alert without blocking; `completion` gets the chosen button's index (0 the first).
  void runOverOrivaneWithCompletionBlock(Completion completion);
  // Blocks until a button is chosen; its index, or kClosedResponse when the window was closed.
  std::int64_t runModal();
  // Closes a shown alert; its completion receives kClosedResponse.
  void close();
  // Closes a shown alert without answering it.
  void dismiss();
  // The completion of the showing in progress; empty once it has completed.
  const Completion& completionBlock() const { return completion_; }
  void setClosedHook(std::function<void()> hook) { closedHook_ = std::move(hook); }

  bool isShown() const { return dialog_ != nullptr; }
  // The shown window, for the tests that press its buttons.
  QDialog* window() const { return dialog_; }

 private:
  QXAlert() = default;
  QDialog* buildDialog();
  // Ends the shown alert: hides and frees the window, then answers (unless `answer` is false).
  void finish(std::int64_t index, bool answer);

  std::vector<std::string> buttons_;
  QDialog* dialog_ = nullptr;
  Completion completion_;
  std::function<void()> closedHook_;
  platform::dispatch::Cancellable raiseTimer_;
  platform::dispatch::Cancellable selfCloseTimer_;
  std::int64_t modalChoice_ = kClosedResponse;
  bool modal_ = false;
};

}  // namespace app::orivane
