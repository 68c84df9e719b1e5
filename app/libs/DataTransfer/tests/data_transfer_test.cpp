/*
 * Plays both ends of a data transfer in one process: an asking and a serving
 * QXDataTransferService, each on its own recording link, while the test carries messages from one
 * to the other by hand. A request leaves the asking link, the serving side answers with a JSON
 * header and then chunks, and the asking side writes them to a file and reports through the
 * progress and outcome lists. Both services share one manual queue, one log and one pause hook, so
 * time moves when a test or the hook moves it. Links must be connected before a request can cross,
 * and the queue is drained before results are read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/libs/DataTransfer/qx_data_transfer_service.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::data_transfer {
namespace {

using peer_service_testing::RecordedMessage;
using peer_service_testing::RecordingLink;
using framework::networking::connectivity::QXService;

class FixedProvider final : public QXDataProvider {
 public:
  explicit FixedProvider(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  std::optional<std::vector<std::uint8_t>> provideDataForIdentifier(const std::string&,
                                                                    QXDataTransferService&) override {
    return data_;
  }

 private:
  std::vector<std::uint8_t> data_;
};

// One call of the completion handler. An empty error means success, so tests check the list's size
// first and then the error.
struct Outcome {
  std::optional<QXDataTransferError> error;
  std::string identifier;
};

// Bytes are i * 7 modulo 256, so chunks put together in the wrong order would show: the byte at
// 1300 is 9100 % 256 = 140 and the one at 2600 is 18200 % 256 = 24.
std::vector<std::uint8_t> patterned(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  return data;
}

class DataTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side off each other's file. Tests
    // within one process share the path, hence the removal both before and after each test.
    destination = std::filesystem::path(::testing::TempDir()) / ("transfer-" + std::to_string(::getpid()));
    std::filesystem::remove(destination);
    QXDataTransferDependencies deps;
    deps.mainQueue = queue;
    deps.log = log.sink();
    // Replaces the real wait. Whatever the serving link has sent so far moves to beforePause,
    // which marks where in the stream the pause fell, and the manual clock advances by the same
    // time.
    deps.pause = [this](std::chrono::milliseconds d) {
      for (auto& message : servingLink.takeSent()) beforePause.push_back(std::move(message));
      queue->clock()->advance(d);
      paused += d;
    };
    asking = QXService::clientServiceWithChannel<QXDataTransferService>(askingLink.channel(), deps);
    serving = QXService::serverServiceWithChannel<QXDataTransferService>(servingLink.channel(), deps);
  }
  void TearDown() override { std::filesystem::remove(destination); }

  void ask() {
    asking->requestDataForIdentifier(
        "doc", destination, [this](const std::string&, double fraction) { progress.push_back(fraction); },
        [this](const std::optional<QXDataTransferError>& error, const std::string& id) {
          outcomes.push_back({error, id});
        });
  }
  // A file that can't be opened also reads as an empty string, so an empty result alone doesn't
  // prove that the file exists.
  std::string received() const {
    std::ifstream in(destination, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  framework::foundation::testing::LogRecorder log;
  RecordingLink askingLink{7};
  RecordingLink servingLink{7};
  std::shared_ptr<QXDataTransferService> asking;
  std::shared_ptr<QXDataTransferService> serving;
  std::filesystem::path destination;
  std::vector<RecordedMessage> beforePause;
  std::chrono::milliseconds paused{0};
  std::vector<double> progress;
  std::vector<Outcome> outcomes;
};

// 3000 bytes split into 1300 + 1300 + 400, which with the header makes four messages. The request
// is handed over with receive() so that its type and payload can be checked on the way.
TEST_F(DataTransferTest, SendsAHeaderAndChunksOf1300WithOnePauseAfterTheFirst) {
  const auto data = patterned(3000);
  serving->registerDataProvider(std::make_shared<FixedProvider>(data), "doc");
  askingLink.connect();
  servingLink.connect();
  ask();
  const auto request = askingLink.takeSent();
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(request[0].type, kQXDataTransferRequestMessage);
  EXPECT_EQ(request[0].payload, R"(["doc"])");
  servingLink.receive(request[0].type, request[0].payload);

  ASSERT_EQ(beforePause.size(), 2u) << "the pause comes after the header and the first chunk";
  EXPECT_EQ(paused, std::chrono::milliseconds(330));
  // Messages taken by the pause hook come first and those still on the link follow, which restores
  // the order of sending.
  auto sent = beforePause;
  for (auto& message : servingLink.takeSent()) sent.push_back(std::move(message));
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].type, kQXDataTransferHeaderMessage);
  EXPECT_EQ(sent[0].payload, R"({"ID":"doc","len":3000})");
  // The last chunk has its own type, 5, and that is how the asking side learns that the data is
  // complete.
  const std::pair<std::uint8_t, std::size_t> chunks[] = {{4, 1300}, {4, 1300}, {5, 400}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i + 1].type, chunks[i].first);
    EXPECT_EQ(sent[i + 1].payload.size(), chunks[i].second);
  }

  for (const auto& message : sent) askingLink.receive(message.type, message.payload);
  queue->drain();
  // Two fractions for three chunks: the last one is reported by the completion handler and not as
  // a progress of 1.0.
  EXPECT_EQ(progress, (std::vector<double>{1300.0 / 3000, 2600.0 / 3000}));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].error);
  EXPECT_EQ(outcomes[0].identifier, "doc");
  EXPECT_EQ(received(), std::string(data.begin(), data.end()));
}

TEST_F(DataTransferTest, EmptyDataCompletesWithAnEmptyFileOnTheHeaderAlone) {
  serving->registerDataProvider(std::make_shared<FixedProvider>(std::vector<std::uint8_t>{}), "doc");
  askingLink.connect();
  servingLink.connect();
  // Old content is put in place first, so that the empty file at the end proves a replacement and
  // not just an untouched path.
  std::ofstream(destination) << "an older file";
  ask();
  askingLink.deliverTo(servingLink);
  const auto sent = servingLink.takeSent();
  // With a length of 0 no last chunk follows, so the asking side has to finish on the header.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, R"({"ID":"doc","len":0})");
  askingLink.receive(sent[0].type, sent[0].payload);
  queue->drain();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].error);
  EXPECT_TRUE(std::filesystem::exists(destination));
  EXPECT_EQ(received(), "");
}

TEST_F(DataTransferTest, ChunksOutsideATransferAndAZeroLengthAreHandledSafely) {
  askingLink.connect();
  ask();
  // A request is open here, but a transfer begins with its header. Both strays are dropped, with
  // one log line each, and the request stays unanswered.
  askingLink.receive(kQXDataTransferChunkMessage, "stray");
  askingLink.receive(kQXDataTransferLastChunkMessage, "stray");
  queue->drain();
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_TRUE(outcomes.empty());
  EXPECT_EQ(log.lines().size(), 2u);
  // A header without a length completes at once: what follows it is outside the transfer, and no
  // progress is ever divided by a zero length.
  askingLink.receive(kQXDataTransferHeaderMessage, R"({"ID":"doc"})");
  askingLink.receive(kQXDataTransferChunkMessage, "abc");
  queue->drain();
  EXPECT_TRUE(progress.empty());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].error);
  EXPECT_EQ(received(), "");
}

// Once a request is answered, its destination belongs to the caller again: a header nobody asked
// for neither removes nor rewrites the file.
TEST_F(DataTransferTest, AHeaderAfterCompletionLeavesTheFileAlone) {
  askingLink.connect();
  ask();
  askingLink.receive(kQXDataTransferHeaderMessage, R"({"ID":"doc","len":3})");
  askingLink.receive(kQXDataTransferLastChunkMessage, "abc");
  queue->drain();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].error);
  // Stands for the caller changing the file after the transfer is over. The later messages must
  // leave exactly this text.
  std::ofstream(destination, std::ios::trunc) << "the user's own edit";

  // These three messages form a complete transfer, 2 + 2 bytes for a length of 4, so the missing
  // request is the one reason to ignore them.
  askingLink.receive(kQXDataTransferHeaderMessage, R"({"ID":"doc","len":4})");
  askingLink.receive(kQXDataTransferChunkMessage, "xy");
  askingLink.receive(kQXDataTransferLastChunkMessage, "zw");
  queue->drain();
  EXPECT_EQ(received(), "the user's own edit");
  EXPECT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(log.count("header without a request: ignored"), 1u);
}

// More bytes than the header announced end the transfer with an error, and nothing of it is kept;
// an empty chunk is progress of nothing, not a fault.
TEST_F(DataTransferTest, DataBeyondTheAnnouncedLengthIsRefused) {
  askingLink.connect();
  ask();
  askingLink.receive(kQXDataTransferHeaderMessage, R"({"ID":"doc","len":5})");
  askingLink.receive(kQXDataTransferChunkMessage, "");
  askingLink.receive(kQXDataTransferChunkMessage, "abc");
  askingLink.receive(kQXDataTransferChunkMessage, "def");
  // Arrives after the transfer has failed, and must neither add a second outcome nor bring the
  // file back.
  askingLink.receive(kQXDataTransferLastChunkMessage, std::string(100000, 'x'));
  queue->drain();
  EXPECT_EQ(progress, (std::vector<double>{0.0, 3.0 / 5}));
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0].error);
  EXPECT_EQ(outcomes[0].error->code, 3);
  EXPECT_EQ(outcomes[0].identifier, "doc");
  EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(DataTransferTest, ReportsNotConnectedNoProviderAndDisconnection) {
  // Asked before either link is connected, so this request fails on the asking side without
  // reaching the serving one.
  ask();
  askingLink.connect();
  servingLink.connect();
  ask();
  // The request crosses to a service with no provider registered for "doc", and the second
  // delivery carries its refusal back.
  askingLink.deliverTo(servingLink);
  servingLink.deliverTo(askingLink);
  askingLink.receive(kQXDataTransferHeaderMessage, R"({"ID":"doc","len":10})");
  askingLink.disconnect();
  queue->drain();
  ASSERT_EQ(outcomes.size(), 3u);
  const std::int64_t codes[] = {0, 1, 2};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(outcomes[i].error);
    EXPECT_EQ(outcomes[i].error->code, codes[i]);
    EXPECT_EQ(outcomes[i].error->domain, "QXDataTransferService");
    EXPECT_EQ(outcomes[i].identifier, "doc");
  }
  EXPECT_EQ(outcomes[0].error->description, "Tessaron is not connected");
  EXPECT_EQ(outcomes[0].error->recoverySuggestion, "Make sure Tessaron on your Mac and iOS device are connected.");
  EXPECT_EQ(log.count("failed to find data provider"), 1u);
}

}  // namespace
}  // namespace app::data_transfer
