// A read buffer around a real engine message: a write buffer's payload goes out on a stream send of
// a real tablet connection (tablet-sim echoes channel 9), comes back as an engine message, and the
// read buffer made of it reads the channel, type and bytes and releases the message once.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Networking/Data/qx_data.h"
#include "sorvik/session.h"

extern "C" {
#include "tablet_fixture.h"
}

namespace {

using framework::networking::data::QXReadData;
using framework::networking::data::QXReadDataMessageFunctions;
using framework::networking::data::QXWriteData;

int failures = 0;
// Goes up only in count_free, so comparing it before and after a scope shows whether a buffer
// released its message there.
int freed = 0;
bool echoed = false;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    ++failures;
  }
}

// Stands in for the engine's own free function in the read buffer's function table: it counts the
// call, then really frees the message.
void count_free(sorvik_message_t* message) {
  ++freed;
  sorvik_message_free(message);
}

void on_message(void*, sorvik_message_t* message) {
  QXReadDataMessageFunctions functions;
  functions.message_free = &count_free;
  const int before = freed;
  {
    // The inner block ends the read buffer's life before the last check. Without it the release
    // would come after the count is compared.
    auto data = QXReadData::readDataWithSorvikMessage(message, functions);
    // Messages on other channels or of other types leave here unchecked; the loop in echo keeps
    // going until the right one sets echoed.
    if (data->messageInfo().channel != 9 || data->messageInfo().type != 3) return;
    // The sender packed 0x04030201 as the bytes 1, 2, 3, 4. Reading it also moves past those four
    // bytes, so data() below holds just the text.
    check(data->consume32() == 0x04030201u, "the first field reads little-endian");
    const auto rest = data->data();
    check(std::string(rest.begin(), rest.end()) == "through the engine", "the payload's bytes");
    check(!data->isSegmented(), "channel 9 is not segmented");
    check(freed == before, "the message lives as long as its buffer");
    echoed = true;
  }
  check(freed == before + 1, "the message is released once, with its buffer");
}

void echo(tablet_fixture* f) {
  const sorvik_session_channels_t* channels = f->conn_data->session_channels;
  sorvik_session_stream_sender_t* sender = nullptr;
  sorvik_session_stream_receiver_t* receiver = nullptr;
  check(sorvik_session_channels_get_stream_sender(channels, &sender).code == 0, "stream sender");
  check(sorvik_session_channels_get_stream_receiver(channels, &receiver).code == 0, "stream receiver");
  if (sender == nullptr || receiver == nullptr) return;
  const std::string text = "through the engine";
  // The capacity must be exact because the buffer does not grow: 4 bytes for the number plus 18
  // for the text makes 22.
  auto out = QXWriteData::writeDataWithPayloadCapacity(4 + text.size());
  out->addPayload32(0x04030201u);
  out->addPayload(text.data(), text.size());
  check(sorvik_session_stream_sender_send(sender, 9, 3, out->bytes(), out->length()).code == 0, "send");
  // Stops at the first batch after which echoed is set, or after 50 batches, so unrelated messages
  // cannot keep the test running without end.
  for (int batch = 0; batch < 50 && !echoed; ++batch) {
    const SorvikResult r = sorvik_session_stream_iter_message_batch(receiver, nullptr, &on_message);
    if (r.code != 0) {
      // A failed result carries a message string that the caller has to free.
      sorvik_string_free(r.msg);
      break;
    }
  }
  check(echoed, "the echo came back");
  check(fixture_end_tablet(f) == 0, "tablet-sim ends");
  sorvik_session_stream_sender_free(sender);
  sorvik_session_stream_receiver_free(receiver);
}

}  // namespace

int main() {
  const char* const args[] = {"--echo", nullptr};
  // A failed fixture run counts as one more failure beside those from check, so either kind makes
  // the exit status 1.
  if (!fixture_run("read buffer", args, echo)) ++failures;
  if (failures == 0) std::printf("read buffer engine message checks passed\n");
  return failures == 0 ? 0 : 1;
}
