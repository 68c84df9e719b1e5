/*
 * Serves named data to a connected peer and, in the other direction, receives requested data
 * straight into its destination file. A request goes out first and its destination and blocks are
 * then remembered; the peer's answer comes in through streamDidReceiveMessage, where a header
 * opens the file, chunks fill it and the closing chunk ends the transfer. The serving path looks
 * up a provider and sends its bytes in pieces. Request and receive state share lock_, while
 * sendLock_ keeps one outgoing transfer whole. Outcomes pass through complete, which releases
 * lock_ and posts the caller's block.
 */
#include "app/libs/DataTransfer/qx_data_transfer_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "framework/Networking/Data/qx_data.h"

namespace app::data_transfer {
namespace {

using framework::foundation::QXLogLevel;
using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;
namespace json = sorvik_utils::json;

// The identifier out of ["<id>"]; none for anything else.
std::optional<std::string> identifierOf(const QXReadData& message) {
  // value owns the parsed JSON that array points into, so it has to outlive the reads below; the
  // returned string is a copy. The size is checked before front(), which is undefined on an empty
  // array.
  const auto value = message.propertyList();
  const json::Array* array = value ? value->as_array() : nullptr;
  if (!array || array->size() != 1 || !array->front().as_string()) return std::nullopt;
  return *array->front().as_string();
}

// A missing "len", or one held as anything but an unsigned 64-bit number, counts as 0, and
// receiveHeader then treats the transfer as empty. This is why sendData casts the size to
// std::uint64_t.
std::uint64_t lengthOf(const json::Object& header) {
  const auto found = header.find("len");
  if (found == header.end()) return 0;
  if (const auto* u = std::get_if<std::uint64_t>(&found->second.data())) return *u;
  return 0;
}

}  // namespace

// log_ is built from the member, not the parameter, which has already been moved from. That relies
// on dependencies_ being declared before log_.
QXDataTransferService::QXDataTransferService(QXDataTransferDependencies dependencies)
    : dependencies_(std::move(dependencies)), log_(dependencies_.log) {}

QXDataTransferError QXDataTransferService::makeError(QXDataTransferErrorCode code, std::string description,
                                                     std::string recoverySuggestion) const {
  return {std::string(kQXDataTransferErrorDomain), static_cast<std::int64_t>(code), std::move(description),
          std::move(recoverySuggestion)};
}

// A second registration under the same identifier replaces the first. A null provider is answered
// like a missing one.
void QXDataTransferService::registerDataProvider(std::shared_ptr<QXDataProvider> provider,
                                                 const std::string& identifier) {
  std::lock_guard held(lock_);
  providers_[identifier] = std::move(provider);
}

// False can also mean that the message could not be built, in which case error is left as the
// caller passed it.
bool QXDataTransferService::sendIdentifier(const std::string& identifier, std::uint8_t type,
                                           platform::foundation::QXError* error) {
  const auto message = QXWriteData::writeDataWithPropertyList(json::Value(json::Array{identifier}));
  return message && streamSendMessage(*message, type, error);
}

void QXDataTransferService::requestDataForIdentifier(const std::string& identifier,
                                                     const std::filesystem::path& destinationFilePath,
                                                     ProgressBlock progressBlock, CompletionBlock completionBlock) {
  if (!channel() || !channel()->isConnected()) {
    const auto error = makeError(QXDataTransferErrorCode::NotConnected, "Tessaron is not connected",
                                 "Make sure Tessaron on your Mac and iOS device are connected.");
    // The block is posted even though the failure is already known, so the caller sees it on the
    // main queue like every other outcome.
    dependencies_.mainQueue->post([completionBlock, error, identifier] {
      if (completionBlock) completionBlock(error, identifier);
    });
    return;
  }
  platform::foundation::QXError sendError;
  if (!sendIdentifier(identifier, kQXDataTransferRequestMessage, &sendError)) {
    const QXDataTransferError error{sendError.domain, sendError.code, sendError.description, {}};
    dependencies_.mainQueue->post([completionBlock, error, identifier] {
      if (completionBlock) completionBlock(error, identifier);
    });
    return;
  }
  // Reached only once the request has been sent, so a failed send leaves the stored state alone.
  // There is room for one request: a new one replaces the destination and blocks of the one
  // before.
  std::lock_guard held(lock_);
  identifier_ = identifier;
  destinationFilePath_ = destinationFilePath;
  progressBlock_ = std::move(progressBlock);
  completionBlock_ = std::move(completionBlock);
}

void QXDataTransferService::streamDidReceiveMessage(const QXReadDataPtr& message, std::uint8_t type) {
  if (!message) return;
  switch (type) {
    case kQXDataTransferRequestMessage: {
      const auto identifier = identifierOf(*message);
      log_.write(QXLogLevel::Info, "request for " + identifier.value_or("(null)"));
      sendDataForIdentifier(identifier);
      break;
    }
    case kQXDataTransferNoProviderMessage: {
      log_.write(QXLogLevel::Error, "failed to find data provider");
      std::unique_lock held(lock_);
      complete(makeError(QXDataTransferErrorCode::NoProvider), false, held);
      break;
    }
    case kQXDataTransferHeaderMessage:
      receiveHeader(*message);
      break;
    case kQXDataTransferChunkMessage:
    case kQXDataTransferLastChunkMessage:
      receiveChunk(*message, type == kQXDataTransferLastChunkMessage);
      break;
    default:
      break;
  }
}

void QXDataTransferService::sendDataForIdentifier(const std::optional<std::string>& identifier) {
  if (!identifier) {
    log_.assertion("identifier", "identifier is nil");
    return;
  }
  // The provider is copied out under lock_ and called after its release. The copy keeps it alive
  // if it is replaced meanwhile, and since it is handed this service, it can call
  // registerDataProvider without deadlocking on lock_.
  std::shared_ptr<QXDataProvider> provider;
  {
    std::lock_guard held(lock_);
    if (const auto found = providers_.find(*identifier); found != providers_.end()) provider = found->second;
  }
  const auto data = provider ? provider->provideDataForIdentifier(*identifier, *this) : std::nullopt;
  platform::foundation::QXError error;
  if (data) {
    if (!sendData(*data, *identifier, &error))
      log_.write(QXLogLevel::Error, "sendData:dataToServe  response err: " + error.description);
    return;
  }
  if (!sendIdentifier(*identifier, kQXDataTransferNoProviderMessage, &error))
    log_.write(QXLogLevel::Error, fmt::format("send ({}) response err: {}", *identifier, error.description));
}

bool QXDataTransferService::sendData(const std::vector<std::uint8_t>& data, const std::string& identifier,
                                     platform::foundation::QXError* error) {
  // Held from the header to the last chunk: chunks carry no identifier, so those of two transfers
  // sent at once could not be told apart.
  std::lock_guard held(sendLock_);
  const json::Value header(json::Object{{"ID", identifier}, {"len", static_cast<std::uint64_t>(data.size())}});
  const auto headerData = QXWriteData::writeDataWithPropertyList(header);
  if (!headerData || !streamSendMessage(*headerData, kQXDataTransferHeaderMessage, error)) {
    log_.write(QXLogLevel::Error, "headerWdata failure");
    return false;
  }
  // For 3,000 bytes the offsets are 0, 1300 and 2600 with lengths 1300, 1300 and 400; 2600 + 400
  // equals the size, so the third goes out as the last chunk. Empty data skips the loop and is
  // sent as its header alone.
  for (std::size_t offset = 0; offset < data.size(); offset += kQXDataTransferChunkLength) {
    const std::size_t length = std::min(kQXDataTransferChunkLength, data.size() - offset);
    const bool last = offset + length == data.size();
    const auto chunk = QXWriteData::writeDataWithBytes(data.data() + offset, length);
    if (!chunk ||
        !streamSendMessage(*chunk, last ? kQXDataTransferLastChunkMessage : kQXDataTransferChunkMessage, error)) {
      log_.write(QXLogLevel::Error, "send payload failure");
      return false;
    }
    // Data of up to 1,300 bytes fits in one chunk, which is already the last, so it is sent
    // without the pause.
    if (offset == 0 && !last) dependencies_.pause(kQXDataTransferFirstChunkPause);
  }
  return true;
}

void QXDataTransferService::receiveHeader(const QXReadData& message) {
  std::unique_lock held(lock_);
  if (recvSessionStarted_) log_.assertion("!_recvSessionStarted", "recvSessionStarted already started");
  // Whatever an earlier transfer left is cleared before the new header is looked at, so a header
  // that fails below cannot leave chunks flowing into the old file.
  recvTmpFileHandle_.reset();
  recvTmpFileHeaderDict_.reset();
  recvLength_ = 0;
  expectedTotLength_ = 0;
  recvSessionStarted_ = true;
  const auto header = message.propertyList();
  if (!header || !header->as_object()) {
    log_.write(QXLogLevel::Error, "headerInfo is nil");
    return;
  }
  // Only a transfer this side asked for may replace a file: once a request has been answered its
  // destination is forgotten, and a header without one touches nothing.
  if (destinationFilePath_.empty()) {
    recvSessionStarted_ = false;
    log_.write(QXLogLevel::Error, "header without a request: ignored");
    return;
  }
  recvTmpFileHeaderDict_ = header;
  expectedTotLength_ = lengthOf(*header->as_object());
  // Kept apart from destinationFilePath_, which complete clears, so abandonReceiving still knows
  // which file to remove.
  recvTmpFilePath_ = destinationFilePath_;
  std::error_code error;
  if (std::filesystem::exists(recvTmpFilePath_, error)) {
    std::filesystem::remove(recvTmpFilePath_, error);
    if (error) {
      log_.write(QXLogLevel::Error,
                 fmt::format("removeItemAtPath({}) failed err: {}", recvTmpFilePath_.string(), error.message()));
      return;
    }
  }
  recvTmpFileHandle_.emplace(recvTmpFilePath_, std::ios::binary | std::ios::trunc);
  if (!*recvTmpFileHandle_) {
    recvTmpFileHandle_.reset();
    log_.write(QXLogLevel::Error, "_recvTmpFileHandle is nil err: cannot create " + recvTmpFilePath_.string());
    return;
  }
  log_.write(QXLogLevel::Info, "recvTmpFile: " + recvTmpFilePath_.string());
  // Empty data comes as the header alone: there is nothing more to wait for.
  if (expectedTotLength_ == 0) finishReceiving(held);
}

void QXDataTransferService::receiveChunk(const QXReadData& message, bool last) {
  std::unique_lock held(lock_);
  // A chunk outside a transfer belongs to no file: it is dropped, never appended.
  if (!recvSessionStarted_) {
    log_.assertion("_recvSessionStarted", "recvSessionStarted should be started");
    return;
  }
  if (!recvTmpFileHandle_) {
    log_.assertion("_recvTmpFileHandle", "_recvTmpFileHandle is nil");
    return;
  }
  // recvLength_ never passes expectedTotLength_, so the unsigned subtraction cannot wrap. With
  // 3,000 announced and 2,600 received, a chunk of 400 is accepted and one of 401 drops the
  // transfer before anything of it is written.
  if (message.length() > expectedTotLength_ - recvLength_) {
    log_.write(QXLogLevel::Error, fmt::format("chunk beyond the announced {} bytes: transfer dropped", expectedTotLength_));
    abandonReceiving(makeError(QXDataTransferErrorCode::TooLong, "More data arrived than announced"), held);
    return;
  }
  recvTmpFileHandle_->write(reinterpret_cast<const char*>(message.bytes()),
                            static_cast<std::streamsize>(message.length()));
  recvLength_ += message.length();
  if (last) {
    finishReceiving(held);
    return;
  }
  if (expectedTotLength_ == 0) return;  // no share of an unknown whole
  const double fraction = static_cast<double>(recvLength_) / static_cast<double>(expectedTotLength_);
  // The block and identifier are captured by value because the request may have changed by the
  // time this runs. After 1,300 of 3,000 bytes the fraction is about 0.43; the closing chunk has
  // returned above and reports completion instead.
  dependencies_.mainQueue->post([progress = progressBlock_, identifier = identifier_.value_or(""), fraction] {
    if (progress) progress(identifier, fraction);
  });
}

// The caller must hold lock_ and have an open file. Closing comes before complete, so the buffered
// bytes are flushed before the completion block can read the file.
void QXDataTransferService::finishReceiving(std::unique_lock<std::mutex>& held) {
  recvTmpFileHandle_->close();
  recvTmpFileHandle_.reset();
  recvTmpFileHeaderDict_.reset();
  recvSessionStarted_ = false;
  complete(std::nullopt, true, held);
}

void QXDataTransferService::abandonReceiving(const QXDataTransferError& error, std::unique_lock<std::mutex>& held) {
  // The file is closed before it is removed below. A failed removal is ignored, and the caller
  // still gets the original error.
  recvTmpFileHandle_.reset();
  recvTmpFileHeaderDict_.reset();
  recvSessionStarted_ = false;
  std::error_code ignored;
  std::filesystem::remove(recvTmpFilePath_, ignored);
  complete(error, true, held);
}

// Expects held to own lock_ and returns with it released, so callers must not touch the guarded
// state afterwards. The destination is forgotten either way, so a later header is ignored until
// another request sets one; dropRequest decides whether the blocks and identifier go too.
void QXDataTransferService::complete(const std::optional<QXDataTransferError>& error, bool dropRequest,
                                     std::unique_lock<std::mutex>& held) {
  // Copied, not moved, since the member has to stay intact when dropRequest is false.
  CompletionBlock completion = completionBlock_;
  const std::string identifier = identifier_.value_or("");
  destinationFilePath_.clear();
  if (dropRequest) {
    completionBlock_ = nullptr;
    progressBlock_ = nullptr;
    identifier_.reset();
  }
  // Released before posting, so a block that starts a new request at once does not find lock_
  // still held here.
  held.unlock();
  dependencies_.mainQueue->post([completion, error, identifier] {
    if (completion) completion(error, identifier);
  });
}

void QXDataTransferService::didDisconnect() {
  std::unique_lock held(lock_);
  // Chunks that arrive after this are dropped by receiveChunk until a new header starts a
  // transfer. Without a stored completion block there is nobody to tell, and nothing is posted.
  recvSessionStarted_ = false;
  if (!completionBlock_) return;
  complete(makeError(QXDataTransferErrorCode::Disconnected), false, held);
}

}  // namespace app::data_transfer
