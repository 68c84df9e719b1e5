/*
 * Implements both ends of the localisation channel. Outgoing commands become either a compressed
 * strings file or a single byte, and pass through send(), which drops them when no channel is
 * connected. Incoming messages are told apart by their type byte in streamDidReceiveMessage() and
 * carried out through the environment's functions. A received strings file is unpacked and saved
 * in the documents folder before its path becomes the development strings path.
 */
#include "app/libs/L10n/DevTool/qx_l10n_service.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "app/libs/L10n/Foundation/qx_l10n.h"
#include "framework/Networking/Data/qx_data.h"
#include "sorvik_utils/fs/temp_file.h"

namespace app::libs::l10n {
namespace {

using framework::foundation::QXLogLevel;
using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;

std::string describe(const platform::foundation::QXError& error) {
  return fmt::format("Error Domain={} Code={} \"{}\"", error.domain, error.code, error.description);
}

// An empty file gives an empty string, which callers can tell from the nullopt of a file that did
// not open. Binary mode keeps the bytes as they are on disk.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

// The receiving side calls these functions without testing them, so each one must be filled here.
QXL10nService::QXL10nService(QXL10nServiceEnvironment environment) : env_(std::move(environment)), log_(env_.log) {
  if (!env_.setDoubleLengthEnabled) env_.setDoubleLengthEnabled = QXL10nSetDoubleLengthEnabled;
  if (!env_.setXxxEnabled) env_.setXxxEnabled = QXL10nSetXxxEnabled;
  if (!env_.toggleFastAnimations) env_.toggleFastAnimations = QXL10nToggleFastAnimations;
  if (!env_.reset) env_.reset = QXL10nReset;
  if (!env_.postStateZeroReset) env_.postStateZeroReset = QXL10nPostStateZeroReset;
  if (!env_.resetAllUserDefaults) env_.resetAllUserDefaults = QXL10nResetAllUserDefaults;
  if (!env_.setDevStringsPath) env_.setDevStringsPath = QXL10nSetDevStringsPath;
  if (!env_.documentsDirectory) env_.documentsDirectory = __applicationDocumentsDirectory;
}

// A variable that is set but empty counts as unset. The fallback is "Documents" under HOME; with
// no HOME the result is the relative path "Documents", which depends on the working directory.
std::filesystem::path QXL10nService::__applicationDocumentsDirectory() {
  if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR"); documents != nullptr && *documents != '\0') {
    return documents;
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / "Documents";
}

bool QXL10nService::connected() const { return channel() && channel()->isConnected(); }

// Nothing is queued or retried: without a connection the message is logged and lost, and callers
// get no result either way.
void QXL10nService::send(const QXWriteData& message, QXL10nMessageType type) {
  if (!connected()) {
    log_.write(QXLogLevel::Info, "not connected");
    return;
  }
  platform::foundation::QXError error;
  if (!streamSendMessage(message, static_cast<std::uint8_t>(type), &error)) {
    log_.assertion("sent", fmt::format("send failed err: {}", describe(error)));
  }
}

void QXL10nService::sendByte(QXL10nMessageType type, std::uint8_t byte) {
  // Both the parameter and the temporary write data live until send() returns, so the pointer to
  // byte stays valid throughout the call.
  send(*QXWriteData::writeDataWithBytes(&byte, 1), type);
}

void QXL10nService::sendStringsFile(const std::filesystem::path& path) {
  // send() tests this again; the early test avoids reading and compressing a file that could not
  // go out.
  if (!connected()) {
    log_.write(QXLogLevel::Info, "not connected");
    return;
  }
  const auto bytes = readWholeFile(path);
  if (!bytes) {
    log_.write(QXLogLevel::Error, fmt::format("Cannot read strings file {}", path.string()));
    return;
  }
  const auto source = QXWriteData::writeDataWithBytes(bytes->data(), bytes->size());
  const auto compressed = source->compressedWriteData();
  // Logged before the check below, so a failed compression shows up as wdata.length:0.
  log_.write(QXLogLevel::Info, fmt::format("strings file src.length:{} wdata.length:{}", bytes->size(),
                                           compressed ? compressed->length() : 0));
  if (!compressed) return;
  send(*compressed, QXL10nMessageType::StringsFile);
}

void QXL10nService::sendDoubleLengthSetEnabled(bool enabled) { sendByte(QXL10nMessageType::DoubleLength, enabled ? 1 : 0); }
void QXL10nService::sendXxxSetEnabled(bool enabled) { sendByte(QXL10nMessageType::Xxx, enabled ? 1 : 0); }
// This command and the three resets carry a 0 only as filler; the receiver reads the byte for
// DoubleLength and Xxx alone.
void QXL10nService::sendToggleFastAnimations() { sendByte(QXL10nMessageType::ToggleFastAnimations, 0); }
void QXL10nService::sendL10nReset() { sendByte(QXL10nMessageType::L10nReset, 0); }
void QXL10nService::sendStateZeroReset() { sendByte(QXL10nMessageType::StateZeroReset, 0); }
void QXL10nService::sendUserDefaultsReset() { sendByte(QXL10nMessageType::UserDefaultsReset, 0); }

// Any nonzero byte switches a setting on, so 1 and 2 both mean on and 0 means off. The byte is
// consumed only in the two cases that call flag(). Types without a case are ignored, which lets a
// peer send newer ones without harm here.
void QXL10nService::streamDidReceiveMessage(const std::shared_ptr<QXReadData>& message, std::uint8_t type) {
  if (!message) return;
  // A switch message without its byte reads as off rather than as the all-ones of an empty read.
  const auto flag = [&message] { return message->length() > 0 && message->consume8() != 0; };
  switch (static_cast<QXL10nMessageType>(type)) {
    case QXL10nMessageType::StringsFile:
      log_.write(QXLogLevel::Info, "__stringFile");
      __recvStrings(*message);
      break;
    case QXL10nMessageType::DoubleLength:
      log_.write(QXLogLevel::Info, "__doubleLength");
      env_.setDoubleLengthEnabled(flag());
      break;
    case QXL10nMessageType::Xxx:
      log_.write(QXLogLevel::Info, "__xxx");
      env_.setXxxEnabled(flag());
      break;
    case QXL10nMessageType::ToggleFastAnimations:
      log_.write(QXLogLevel::Info, "__toggleFastAnimations");
      env_.toggleFastAnimations();
      break;
    case QXL10nMessageType::L10nReset:
      log_.write(QXLogLevel::Info, " __resetL10n");
      env_.reset();
      break;
    case QXL10nMessageType::StateZeroReset:
      log_.write(QXLogLevel::Info, "__resetStateZero");
      env_.postStateZeroReset();
      break;
    case QXL10nMessageType::UserDefaultsReset:
      log_.write(QXLogLevel::Info, "__resetUserDefaults");
      env_.resetAllUserDefaults();
      break;
    default:
      break;
  }
}

// Each step depends on the one before it, and a failure to unpack or write returns early with the
// development strings path unchanged.
void QXL10nService::__recvStrings(const QXReadData& message) {
  log_.write(QXLogLevel::Info, fmt::format("rdata: {}", message.length()));
  const auto target = env_.documentsDirectory() / kQXL10nReceivedStringsFileName;
  const auto raw = message.uncompressedReadData();
  if (!raw) {
    log_.write(QXLogLevel::Error, fmt::format("Failed to write to:{} err:{}", target.string(), "fastlz_decompress failed"));
    return;
  }
  log_.write(QXLogLevel::Info, fmt::format("rawData: {}", raw->length()));
  const auto bytes = raw->dataNoCopy();
  std::error_code folderError;
  // The error is not examined here: if the folder could not be made, the write below fails and
  // logs its own reason. A folder that already exists is no error.
  std::filesystem::create_directories(target.parent_path(), folderError);
  // The file name is a constant, so each received file takes the place of the one before.
  const auto written = sorvik_utils::fs::write_atomically(
      target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) {
    log_.write(QXLogLevel::Error, fmt::format("Failed to write to:{} err:{}", target.string(), written.error().message()));
    return;
  }
  log_.write(QXLogLevel::Info, fmt::format("strings are in {}", target.string()));
  // Texts that are formats in the received table still pass QXLocalizedFormat's checks at use.
  env_.setDevStringsPath(target);
}

}  // namespace app::libs::l10n
