/*
 * Joins two services through a loopback pair and checks each message twice: as the bytes recorded
 * in pair_.sent(), then as the action the receiver takes. Delivery waits for pump(), so the
 * recorded form can be examined before anything is applied. Tests of malformed input skip the
 * channel and call streamDidReceiveMessage directly. Each side logs into its own collector, which
 * shows where a line came from.
 */
#include "app/libs/L10n/DevTool/qx_l10n_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/libs/Event/tests/log_lines.h"
#include "app/libs/Event/tests/loopback_channel_pair.h"
#include "sorvik_utils/fs/temp_file.h"

namespace app::libs::l10n {
namespace {

using framework::networking::connectivity::QXService;
using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;

// The Mac's service on side 0, the peer's on side 1; what the peer applies is recorded.
class L10nServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes that run at the same time out of each
    // other's folders. Anything left under the same name is removed first.
    folder_ = std::filesystem::temp_directory_path() / ("l10n-service-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    QXL10nServiceEnvironment peer;
    peer.setDoubleLengthEnabled = [this](bool on) { applied_.push_back(on ? "double on" : "double off"); };
    peer.setXxxEnabled = [this](bool on) { applied_.push_back(on ? "xxx on" : "xxx off"); };
    peer.toggleFastAnimations = [this] { applied_.push_back("fast"); };
    peer.reset = [this] { applied_.push_back("reset"); };
    peer.postStateZeroReset = [this] { applied_.push_back("zero"); };
    peer.resetAllUserDefaults = [this] { applied_.push_back("defaults"); };
    // Records the file name alone, because the folder differs from run to run. Returning true
    // reports that the path was accepted.
    peer.setDevStringsPath = [this](const std::optional<std::filesystem::path>& path) {
      applied_.push_back("strings " + path.value_or("").filename().string());
      return true;
    };
    peer.documentsDirectory = [this] { return folder_ / "Documents"; };
    peer.log = peerLog_.sink();
    // The copy keeps the recording lambdas, so an action wrongly applied on the Mac's side would
    // also land in applied_ and fail the comparison. Just the log differs between the two.
    QXL10nServiceEnvironment mac = peer;
    mac.log = macLog_.sink();
    mac_ = QXService::serverServiceWithChannel<QXL10nService>(pair_.channel(0), mac);
    peer_ = QXService::clientServiceWithChannel<QXL10nService>(pair_.channel(1), peer);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path writeFile(const std::string& name, const std::string& bytes) {
    const auto path = folder_ / name;
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // a test sends the file. Binary mode keeps them unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::filesystem::path folder_;
  app::event::testing::LoopbackChannelPair pair_{10};
  app::event::testing::LogLines macLog_, peerLog_;
  std::vector<std::string> applied_;
  // Declared last and so destroyed first, while the channel pair, the logs and the list their
  // lambdas write to still exist.
  std::shared_ptr<QXL10nService> mac_, peer_;
};

TEST_F(L10nServiceTest, EachSenderWritesItsTypeAndByteAndThePeerAppliesIt) {
  pair_.connect();
  mac_->sendDoubleLengthSetEnabled(true);
  mac_->sendDoubleLengthSetEnabled(false);
  mac_->sendXxxSetEnabled(true);
  mac_->sendToggleFastAnimations();
  mac_->sendL10nReset();
  mac_->sendStateZeroReset();
  mac_->sendUserDefaultsReset();
  std::vector<std::pair<int, std::vector<std::uint8_t>>> sent;
  // Checked before pump(), so this is what the senders wrote. The messages go by stream, not
  // datagram, and carry one byte: 1 or 0 for a switch, 0 for an action without a value. Turning
  // double length on and off thus gives {1, {1}} and {1, {0}}.
  for (const auto& m : pair_.sent()) {
    EXPECT_FALSE(m.dgram);
    sent.emplace_back(m.type, m.payload);
  }
  const std::vector<std::pair<int, std::vector<std::uint8_t>>> expected = {
      {1, {1}}, {1, {0}}, {2, {1}}, {3, {0}}, {4, {0}}, {5, {0}}, {6, {0}}};
  EXPECT_EQ(sent, expected);
  pair_.pump();
  EXPECT_EQ(applied_, (std::vector<std::string>{"double on", "double off", "xxx on", "fast", "reset", "zero", "defaults"}));
  for (const char* line : {"__doubleLength", "__xxx", "__toggleFastAnimations", " __resetL10n", "__resetStateZero",
                           "__resetUserDefaults"}) {
    EXPECT_TRUE(peerLog_.has(line)) << line;
  }
}

TEST_F(L10nServiceTest, UnknownTypesAndEmptySwitchesChangeNothingHarmful) {
  const std::uint8_t one = 1;
  // The message types end at 6, so 7 is the first unknown value and 255 the largest the byte can
  // hold. Each comes with a valid payload, which leaves the type as the reason for ignoring it.
  for (int type : {7, 8, 200, 255}) {
    peer_->streamDidReceiveMessage(QXReadData::readDataWithBytes(&one, 1), static_cast<std::uint8_t>(type));
  }
  EXPECT_TRUE(applied_.empty());
  // A switch without its byte turns the mode off rather than reading past the end as on.
  peer_->streamDidReceiveMessage(QXReadData::readDataWithBytes(nullptr, 0), 1);
  EXPECT_EQ(applied_, (std::vector<std::string>{"double off"}));
}

TEST_F(L10nServiceTest, WithoutAConnectionNothingIsSent) {
  mac_->sendL10nReset();
  // 200 equal bytes compress well, so the absent connection, not the size of the file, is what
  // stops this send. Each refused call logs its own line, hence the count of two.
  mac_->sendStringsFile(writeFile("a.strings", std::string(200, 'a')));
  EXPECT_TRUE(pair_.sent().empty());
  EXPECT_EQ(macLog_.count("not connected"), 2u);
}

TEST_F(L10nServiceTest, AFailedSendIsLoggedAsAnAssertion) {
  pair_.connect();
  // The channel is connected but refuses to send, so the call passes the connection check and
  // fails in the send itself. The log is matched by its beginning because the rest of the line
  // varies.
  pair_.refuseSends(0, true);
  mac_->sendToggleFastAnimations();
  EXPECT_EQ(macLog_.countStarting("Assertion failure: sent in "), 1u);
  EXPECT_TRUE(pair_.sent().empty());
}

TEST_F(L10nServiceTest, AStringsFileArrivesByteForByteAndBecomesTheDevelopmentFile) {
  pair_.connect();
  std::string table;
  // 300 similar entries make the table repetitive enough for the payload to be smaller than the
  // file. The escaped quotes and the two-byte "é" would reveal a conversion of the text on the
  // way.
  for (int i = 0; i < 300; ++i) table += "\"key/" + std::to_string(i) + "\" = \"Text \\\"" + std::to_string(i) + "\\\" é\";\n";
  const auto source = writeFile("source.strings", table);
  mac_->sendStringsFile(source);
  ASSERT_EQ(pair_.sent().size(), 1u);
  EXPECT_EQ(pair_.sent()[0].type, 0);
  EXPECT_LT(pair_.sent()[0].payload.size(), table.size());
  EXPECT_EQ(macLog_.countStarting("strings file src.length:" + std::to_string(table.size()) + " wdata.length:"), 1u);
  pair_.pump();
  // SetUp does not create the Documents folder, so receiving the file has to create it. The name
  // is the service's fixed one, not the sender's "source.strings".
  const auto received = folder_ / "Documents" / kQXL10nReceivedStringsFileName;
  std::ifstream in(received, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, table);
  EXPECT_EQ(applied_, (std::vector<std::string>{"strings l10n.strings"}));
  EXPECT_TRUE(peerLog_.has("strings are in " + received.string()));
  EXPECT_TRUE(peerLog_.has("rawData: " + std::to_string(table.size())));
}

TEST_F(L10nServiceTest, FilesTheCompressedFormCannotCarryAreNotSent) {
  pair_.connect();
  // These ten bytes are too few for the compressed form, and the second path does not exist. The
  // channel is connected, so neither result can come from a lost connection.
  mac_->sendStringsFile(writeFile("tiny.strings", "\"a\" = \"b\";"));
  mac_->sendStringsFile(folder_ / "missing.strings");
  EXPECT_TRUE(pair_.sent().empty());
}

TEST_F(L10nServiceTest, AMessageThatDoesNotDecompressWritesNothing) {
  const std::vector<std::uint8_t> junk = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
  peer_->streamDidReceiveMessage(QXReadData::readDataWithBytes(junk.data(), junk.size()), 0);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Documents" / kQXL10nReceivedStringsFileName));
  // The development path must not be switched when no file was written, or it would name a file
  // that is absent or left from an earlier message.
  EXPECT_TRUE(applied_.empty());
  EXPECT_EQ(peerLog_.countStarting("Failed to write to:"), 1u);
}

}  // namespace
}  // namespace app::libs::l10n
