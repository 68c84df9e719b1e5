// A listener and a browser whose platform side the test plays: the listener records its
// advertisement, handlers, queue and cancels, and hands the test's connections to its handler;
// the browser reports the changes the test plays. Both deliver on the queue given to start(), as
// the Linux backends do, report cancelled once on the first cancel of a started one, and deliver
// nothing else before start or after cancel (a start after cancel is ignored). Any thread.
#pragma once

#include <mutex>
#include <vector>

#include "platform/network/discovery.h"

namespace platform::network {

class RecordingServiceListener final : public ServiceListener {
 public:
  explicit RecordingServiceListener(std::uint16_t port = 49152) : port_(port) {}

  void play(ListenerState state);
  // False when it was not delivered (not started, cancelled, or no handler); a started listener
  // turns the connection away (cancels it), as a listener that does not take it closes it.
  bool deliver(std::shared_ptr<Connection> connection);
  std::optional<ServiceAdvertisement> service() const;
  bool started() const;
  int cancels() const;
  bool hasNewConnectionHandler() const;
  std::shared_ptr<dispatch::SerialQueue> queue() const;

  void setService(std::optional<ServiceAdvertisement> service) override;
  void setStateUpdateHandler(StateHandler handler) override;
  void setNewConnectionHandler(NewConnectionHandler handler) override;
  void start(std::shared_ptr<dispatch::SerialQueue> queue) override;
  std::optional<std::uint16_t> port() const override;
  void cancel() override;

 private:
  mutable std::mutex lock_;
  std::uint16_t port_;
  std::optional<ServiceAdvertisement> service_;
  StateHandler stateHandler_;
  NewConnectionHandler connectionHandler_;
  std::shared_ptr<dispatch::SerialQueue> queue_;
  int cancels_ = 0;
};

class RecordingBrowser final : public Browser {
 public:
  // The changes reach the handler on the queue, with the results as the test gives them.
  bool play(std::vector<BrowseChange> changes, std::vector<BrowseResult> results = {});
  void playState(BrowserState state);
  bool started() const;
  int cancels() const;
  std::shared_ptr<dispatch::SerialQueue> queue() const;

  void setStateUpdateHandler(StateHandler handler) override;
  void setBrowseResultsChangedHandler(ResultsHandler handler) override;
  void start(std::shared_ptr<dispatch::SerialQueue> queue) override;
  void cancel() override;

 private:
  mutable std::mutex lock_;
  StateHandler stateHandler_;
  ResultsHandler resultsHandler_;
  std::shared_ptr<dispatch::SerialQueue> queue_;
  int cancels_ = 0;
};

}  // namespace platform::network
