/*
 * Drives the server and client roles of the icon service over two recording links that share one
 * hand-drained main queue, one log recorder and one cache folder. A payload given to a link's
 * receive() enters that role as a message from its peer, and what the role sends stays in the link
 * until takeSent() or deliverTo() takes it. A full round trip is therefore the client's request,
 * serverLink.receive, serverLink.deliverTo(clientLink) and then the observer. The lookup is a fake
 * that draws plain squares, so no icon theme takes part.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/IconService/qx_icon_service.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik_utils/log.h"

namespace app::icon_service {
namespace {

namespace json = sorvik_utils::json;
using peer_service_testing::RecordingLink;

// Writes in two passes: with a null buffer libpng only reports the size it needs, then the second
// call fills a buffer of that size. For a side of 128 the source is 128 * 128 * 4 = 65536 bytes,
// all 0x80.
QXPNGData solidPNG(std::uint32_t side) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = side;
  image.height = side;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(side * side * 4, 0x80);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  QXPNGData out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  // The second call sets size to the bytes really written, so the vector ends where the PNG does.
  out.resize(size);
  return out;
}

// Stands in for the desktop's theme and notes how it was called. It draws the size it is asked
// for, so the 128 pixels that the tests find come from the service's own request.
class FakeLookup final : public QXIconLookupProtocol {
 public:
  explicit FakeLookup(std::shared_ptr<platform::dispatch::MainQueue> queue) : queue_(std::move(queue)) {}
  std::optional<QXPNGData> pngIconDataForPath(const std::string& path, std::int32_t width,
                                              std::int32_t height) override {
    // Noted before any refusal, so an empty list proves that the lookup was not reached at all.
    asked.push_back(path);
    // Stays false after a single call off the main thread, whatever the later calls do.
    onMainThread = onMainThread && queue_->isMainThread();
    if (path == "/no/image" || width != height) return std::nullopt;
    return solidPNG(static_cast<std::uint32_t>(width));
  }
  std::vector<std::string> asked;
  bool onMainThread = true;

 private:
  std::shared_ptr<platform::dispatch::MainQueue> queue_;
};

// The service holds observers weakly, so the fixture has to keep the shared pointer for
// notifications to arrive.
class RecordingObserver final : public QXIconObserver {
 public:
  void iconServiceReceivedIcon(const QXIconImage& image, const std::string& path) override {
    received.push_back({path, image.width});
  }
  std::vector<std::pair<std::string, std::uint32_t>> received;
};

// Compact output lets a test compare a whole message with one literal, its spacing and key order
// included.
std::string text(const json::Value& value) {
  std::string out;
  json::value::write(out, value, json::Format::Compact);
  return out;
}

class IconServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes that run side by side out of each other's folder;
    // clearing it first removes what a killed run may have left.
    cacheDir = std::filesystem::path(::testing::TempDir()) / ("icons-" + std::to_string(::getpid()));
    std::filesystem::remove_all(cacheDir);
    std::filesystem::create_directories(cacheDir);
    // Both roles get the same file function, but only the test folder is ever written; the lambda
    // reads cacheDir through the fixture, which must outlive its use.
    QXIconServiceDependencies deps{queue, log.sink(), [this](std::string_view name) { return cacheDir / name; }};
    server = QXIconService::serverServiceWithChannel(serverLink.channel(), lookup, deps);
    client = QXIconService::clientServiceWithChannel(clientLink.channel(), deps);
    serverLink.connect();
    clientLink.connect();
    client->addIconObserver(observer);
  }
  void TearDown() override { std::filesystem::remove_all(cacheDir); }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  framework::foundation::testing::LogRecorder log;
  // Built from queue, so it has to be declared after it: members are initialised in the order of
  // declaration.
  std::shared_ptr<FakeLookup> lookup = std::make_shared<FakeLookup>(queue);
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::filesystem::path cacheDir;
  RecordingLink serverLink{8};
  RecordingLink clientLink{8};
  std::shared_ptr<QXIconService> server;
  std::shared_ptr<QXIconService> client;
};

TEST_F(IconServiceTest, AnswersWithTheSamePathAndVersionAndA128PixelPNGInLinesOf64) {
  // The test thread counts as the queue's main thread, so the request is handled before receive()
  // returns and needs no drain().
  serverLink.receive(kQXIconRequestMessage, R"({"path":"/usr/share/applications/paint.desktop","version":"1"})");
  const auto sent = serverLink.takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, kQXIconResponseMessage);
  const auto answer = sent[0].json();
  ASSERT_TRUE(answer && answer->as_object());
  const auto& object = *answer->as_object();
  EXPECT_EQ(*object.at("path").as_string(), "/usr/share/applications/paint.desktop");
  EXPECT_EQ(*object.at("version").as_string(), "1");
  const std::string icon = *object.at("icon").as_string();
  ASSERT_GT(icon.size(), 64u);
  EXPECT_EQ(icon.substr(64, 2), "\r\n");
  // A full line takes 64 characters and its CR LF two, so lines start at 0, 66, 132 and so on. The
  // last line has no break: find() then gives npos, and min() turns that into the end of the text.
  for (std::size_t at = 0; at < icon.size(); at += 66) {
    const std::size_t end = std::min(icon.find("\r\n", at), icon.size());
    EXPECT_LE(end - at, 64u);
  }
  EXPECT_NE(icon.substr(icon.size() - 2), "\r\n");
  const auto png = QXIconDataFromBase64(icon);
  ASSERT_TRUE(png);
  const auto image = QXIconImageFromPNG(*png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 128u);
  EXPECT_EQ(image->height, 128u);
}

// The first three payloads lack a path key or are no JSON object and are dropped without a line.
// Once a path key is there, a null, missing or non-string value is logged together with the
// payload. The last one is well formed, but the lookup has no icon for it.
TEST_F(IconServiceTest, RefusesMalformedRequestsWithoutAnswering) {
  const std::string kNullValues = "Failed to process icon request, null values in dict: ";
  struct Case {
    const char* payload;
    std::string logged;  // empty: no line
  } cases[] = {
      {R"({"version":"1"})", ""},
      {"not json", ""},
      {R"(["/a","1"])", ""},
      {R"({"path":null,"version":"1"})", kNullValues + R"({"path":null,"version":"1"})"},
      {R"({"path":"/a","version":null})", kNullValues + R"({"path":"/a","version":null})"},
      {R"({"path":"/a"})", kNullValues + R"({"path":"/a"})"},
      {R"({"path":7,"version":"1"})", kNullValues + R"({"path":7,"version":"1"})"},
      {R"({"path":"/no/image","version":"1"})", "No icon image for path: /no/image, nothing answered"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the count below belongs to this payload alone.
    log.clear();
    serverLink.receive(kQXIconRequestMessage, c.payload);
    EXPECT_TRUE(serverLink.takeSent().empty()) << c.payload;
    if (c.logged.empty()) EXPECT_TRUE(log.messages().empty()) << c.payload;
    else EXPECT_EQ(log.count(c.logged), 1u) << c.payload;
  }
}

TEST_F(IconServiceTest, DatagramsAndUnknownTypesAreDropped) {
  // Moves past any interval that an earlier test in this process may have started, so the first
  // line is not held back.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  auto delegate = serverLink.channel()->delegate();
  const framework::networking::connectivity::QXMessages messages{
      framework::networking::data::QXReadData::readDataWithBytes("{}", 2)};
  delegate->channelDgramDidReceiveMessages(*serverLink.channel(), messages, 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.messages()[0].find("The Icon Service shouldn't use dgrams!"), std::string::npos);
  // A flood of them writes a line now and then, with the count of those it replaced.
  for (int i = 0; i < 500; ++i) delegate->channelDgramDidReceiveMessages(*serverLink.channel(), messages, 0);
  EXPECT_EQ(log.lines().size(), 1u);
  // Far enough for the limit to let the next line through. Of the 502 datagrams the first and the
  // last are written themselves, which leaves the 500 that the second line counts.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));
  delegate->channelDgramDidReceiveMessages(*serverLink.channel(), messages, 0);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.messages()[1].ends_with("The Icon Service shouldn't use dgrams! (500 more like this dropped)"))
      << log.messages()[1];
  log.clear();
  // Type 5 is neither request nor response, so even a well-formed request body must not reach the
  // lookup.
  serverLink.receive(5, R"({"path":"/a","version":"1"})");
  EXPECT_TRUE(serverLink.takeSent().empty());
  EXPECT_TRUE(lookup->asked.empty());
}

TEST_F(IconServiceTest, RequestsFromTheReceiverThreadAreDrawnOnTheMainQueue) {
  // The loop below drains on the test thread, so the lookup runs inside drain(). By the time the
  // loop sees the path, the handler has returned and its answer is in the link.
  std::thread receiver([&] { serverLink.receive(kQXIconRequestMessage, R"({"path":"/a","version":"2"})"); });
  while (lookup->asked.empty()) queue->drain();
  receiver.join();
  EXPECT_TRUE(lookup->onMainThread);
  EXPECT_EQ(serverLink.takeSent().size(), 1u);
}

// A main thread that is busy (rendering a flood of input, say) holds no receiver thread, and so no
// stream channel of the session; the requests waiting for it are bounded, the rest dropped with a line.
TEST_F(IconServiceTest, ABusyMainThreadHoldsNoReceiverAndWhatWaitsForItIsBounded) {
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  // Atomic because the receiver thread sets it while this thread polls it.
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    for (int i = 0; i < 500; ++i) serverLink.receive(kQXIconRequestMessage, R"({"path":"/a","version":"2"})");
    done = true;
  });
  // With a deadline, a receiver that blocks on the undrained queue fails the expectation below
  // instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done) << "the receiver waited for the main thread";
  EXPECT_LE(queue->pending(), 64u);
  while (!done) queue->drain();  // lets a receiver that waits go
  receiver.join();
  queue->drain();
  // Of 500 requests, 64 were waiting when the queue was drained and 436 had been dropped; each one
  // kept is looked up and answered, and the drops share a single log line.
  EXPECT_EQ(lookup->asked.size(), 64u);
  EXPECT_EQ(serverLink.takeSent().size(), 64u);
  EXPECT_EQ(log.count("Icon message of type 0 dropped: 64 wait for the main thread"), 1u);
}

TEST_F(IconServiceTest, ClientAsksOnceCachesTheAnswerAndTellsObservers) {
  // Without a version the client uses "Unknown", both in the request and in the cache name.
  EXPECT_FALSE(client->requestIconAtPath("/a", std::nullopt));
  auto request = clientLink.takeSent();
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(request[0].type, kQXIconRequestMessage);
  EXPECT_EQ(text(*request[0].json()), R"({"path":"/a","version":"Unknown"})");
  serverLink.receive(request[0].type, request[0].payload);
  serverLink.deliverTo(clientLink);
  ASSERT_EQ(observer->received.size(), 1u);
  EXPECT_EQ(observer->received[0], std::make_pair(std::string("/a"), 128u));
  EXPECT_TRUE(std::filesystem::exists(cacheDir / QXIconCacheName("/a", "Unknown")));
  // Naming "Unknown" outright finds the entry that the call without a version created, so nothing
  // is sent.
  const auto cached = client->requestIconAtPath("/a", "Unknown");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->width, 128u);
  EXPECT_TRUE(clientLink.takeSent().empty());
  // Another version is another icon: asked again.
  EXPECT_FALSE(client->requestIconAtPath("/a", "2"));
  EXPECT_EQ(clientLink.takeSent().size(), 1u);
}

TEST_F(IconServiceTest, ACachedIconIsReadBackFromItsFileByTheNextClient) {
  EXPECT_FALSE(client->requestIconAtPath("/a", "3"));
  auto request = clientLink.takeSent();
  ASSERT_EQ(request.size(), 1u);
  serverLink.receive(request[0].type, request[0].payload);
  serverLink.deliverTo(clientLink);
  std::vector<std::string> files;
  // Comparing the whole listing, not just looking for the one name, is what would reveal a
  // leftover temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(cacheDir)) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{QXIconCacheName("/a", "3")}) << "no partial file is left";

  RecordingLink laterLink{8};
  // A second client over the same folder starts with an empty memory cache, so a hit without a
  // request can only come from the file.
  QXIconServiceDependencies deps{queue, log.sink(), [this](std::string_view name) { return cacheDir / name; }};
  auto later = QXIconService::clientServiceWithChannel(laterLink.channel(), deps);
  laterLink.connect();
  const auto cached = later->requestIconAtPath("/a", "3");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->width, 128u);
  EXPECT_TRUE(laterLink.takeSent().empty());
}

TEST_F(IconServiceTest, TwoVersionsOfOnePathHaveTwoCacheNames) {
  const std::string one = QXIconCacheName("/Applications/Paint.app", "1");
  const std::string two = QXIconCacheName("/Applications/Paint.app", "2");
  EXPECT_NE(one, two);
  // SHA-1 of "/a", upper case, then the version.
  EXPECT_EQ(QXIconCacheName("/a", "v"), "2256C6AC80D3EB2693897A53C615C4840981E5AA-v.png");
  // 40 digits of SHA-1, the dash, a version of one character and the four of ".png" make 46.
  EXPECT_EQ(one.size(), 40u + 1 + 1 + 4);
  EXPECT_TRUE(one.ends_with("-1.png"));
}

// The first icon text is whole groups of Base64 characters, so it is the PNG check that must
// refuse it; the second has no character of the alphabet. The other two have a null or a missing
// version.
TEST_F(IconServiceTest, ResponsesThatAreNoPNGOrHaveNullsChangeNothing) {
  const char* responses[] = {
      R"({"path":"/a","version":"1","icon":"bm90IGEgcG5n"})",
      R"({"path":"/a","version":"1","icon":"@@@"})",
      R"({"path":"/a","version":null,"icon":"bm90IGEgcG5n"})",
      R"({"path":"/a","icon":"bm90IGEgcG5n"})",
  };
  for (const char* response : responses) clientLink.receive(kQXIconResponseMessage, response);
  EXPECT_TRUE(observer->received.empty());
  EXPECT_TRUE(std::filesystem::is_empty(cacheDir));
  EXPECT_EQ(log.count("Failed to process icon, null values"), 1u);
  // Still a miss, so none of the responses got into the memory cache either.
  EXPECT_FALSE(client->requestIconAtPath("/a", "1"));
}

TEST(IconBase64, SkipsCharactersOutsideTheAlphabet) {
  // 100 bytes become 34 groups of four, 136 characters: lines of 64, 64 and 8 with two breaks
  // between them, so the decoder has breaks to skip.
  const std::vector<std::uint8_t> data(100, 0xAB);
  const std::string lines = QXIconBase64Lines(data);
  EXPECT_EQ(QXIconDataFromBase64(lines), data);
  EXPECT_EQ(QXIconDataFromBase64(" " + lines + "\n*"), data);
  // Three characters without padding do not fill a group of four, and nothing here can be skipped
  // to mend that.
  EXPECT_FALSE(QXIconDataFromBase64("abc"));
}

}  // namespace
}  // namespace app::icon_service
