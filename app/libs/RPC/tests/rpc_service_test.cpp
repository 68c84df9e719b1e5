/*
 * Drives both ends of the RPC service over two recording links that share one hand-drained main
 * queue. A call goes from the proxy to the caller's link, is delivered to the callee's link, waits
 * in the queue, and its answer is recorded on the callee's link until delivered back. Tests step
 * through that path by hand or use the fixture's round trip, and some feed raw messages to the
 * callee to reach checks that the proxy would not let them reach.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/libs/RPC/qx_rpc_service.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "framework/Foundation/qx_json_serialization.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::rpc {
namespace {

using framework::networking::connectivity::QXService;
using peer_service_testing::RecordingLink;
using platform::foundation::QXError;
using sorvik_utils::json::Value;

Value call_json(const std::string& text) { return framework::foundation::JSONObjectWithText(text).value(); }

// The last field says whether the method ends in a completion: "reset" has none, so its caller
// cannot be answered through one. Each argument kind stands for one argument after the name, the
// selector and the type string.
const QXRPCProtocol kButtons{
    "QXButtonsProtocol",
    {{"setTitle:forButton:completion:", {QXRPCArgumentKind::Text, QXRPCArgumentKind::Number}, true},
     {"reset", {}, false},
     {"secret:", {QXRPCArgumentKind::Text}, true}}};
// The callee's table lacks "secret:", which its target nevertheless implements.
const QXRPCProtocol kCalleeButtons{"QXButtonsProtocol", {kButtons.methods[0], kButtons.methods[1]}};

struct Outcome {
  int calls = 0;
  std::optional<QXError> error;
};

class RPCServiceTest : public ::testing::Test {
 protected:
  RPCServiceTest() {
    // Both services write to the same sink, so a logged line alone does not tell which side wrote
    // it.
    const auto sink = [this](auto, auto, auto, const std::string& line) { lines.push_back(line); };
    caller = QXService::serverServiceWithChannel<QXRPCService>(callerLink.channel(), QXRPCServiceDependencies{queue, sink});
    callee = QXService::clientServiceWithChannel<QXRPCService>(calleeLink.channel(), QXRPCServiceDependencies{queue, sink});
    QXRPCTarget target;
    // The reply is whatever the fixture's answer holds when the call runs: none gives a completion
    // message, an error gives an error message. A test must therefore set it before draining the
    // queue.
    target["setTitle:forButton:completion:"] = [this](const std::vector<Value>& arguments, const QXRPCCompletion& done) {
      received.push_back(arguments);
      done(answer);
    };
    // Only records, so an entry in the received list would show that a call outside the callee's
    // protocol had got through.
    target["secret:"] = [this](const std::vector<Value>& arguments, const QXRPCCompletion&) {
      received.push_back(arguments);
    };
    callee->registerObject(std::move(target), "buttons", kCalleeButtons);
    callerLink.connect();
    calleeLink.connect();
    // The proxy gets the wider protocol, so "secret:" passes the caller's check and it is the
    // callee that has to stop it.
    proxy = caller->proxyForName("buttons", kButtons);
  }

  // The outcome is captured by reference and must outlive every call of the completion. Counting
  // the calls tells an answer given once from one given twice or not at all.
  QXRPCCompletion recordInto(Outcome& outcome) {
    return [&outcome](const std::optional<QXError>& error) {
      ++outcome.calls;
      outcome.error = error;
    };
  }
  // The call goes over, runs on the main queue, and its answer comes back.
  void roundTrip() {
    // The order matters: draining before delivery would find nothing to run, and delivering back
    // before the drain would carry no answer.
    callerLink.deliverTo(calleeLink);
    queue->drain();
    calleeLink.deliverTo(callerLink);
  }
  bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  RecordingLink callerLink;
  RecordingLink calleeLink;
  std::shared_ptr<QXRPCService> caller;
  std::shared_ptr<QXRPCService> callee;
  std::shared_ptr<QXDistantObject> proxy;
  std::vector<std::vector<Value>> received;
  std::optional<QXError> answer;
  std::vector<std::string> lines;
};

TEST_F(RPCServiceTest, TwoArgumentsAndTheReplyCrossTheLink) {
  Outcome outcome;
  proxy->send("setTitle:forButton:completion:", {Value("Undo"), Value(3)}, recordInto(outcome));
  auto sent = callerLink.takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, kQXRPCCallMessage);
  const Value call = *sent[0].json();
  // Six elements are the call id, name, selector, type string and two arguments; the completion
  // itself is not sent.
  ASSERT_EQ(call.as_array()->size(), 6u);
  // The call id is made per call, so the comparison starts at the second element. In "v@:@@@?" the
  // part after "v@:" reads as two object arguments, "@" and "@", and a block, "@?".
  EXPECT_EQ(Value(sorvik_utils::json::Array(call.as_array()->begin() + 1, call.as_array()->end())),
            call_json(R"(["buttons","setTitle:forButton:completion:","v@:@@@?","Undo",3])"));
  calleeLink.receive(sent[0].type, sent[0].payload);
  EXPECT_TRUE(received.empty());  // runs on the main queue
  queue->drain();
  EXPECT_EQ(received, (std::vector<std::vector<Value>>{{Value("Undo"), Value(3)}}));
  const auto reply = calleeLink.takeSent();
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].type, kQXRPCCompletionMessage);
  // The answer carries the id of the call, which is how the caller finds the completion to run.
  EXPECT_EQ(reply[0].json(), call_json(fmt::format(R"({{"uuid":"{}"}})", *call.as_array()->at(0).as_string())));
  callerLink.receive(reply[0].type, reply[0].payload);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error, std::nullopt);

  // An error handed to the reply reaches the caller whole.
  answer = QXError{"Buttons", 7, "Busy"};
  Outcome failed;
  proxy->send("setTitle:forButton:completion:", {Value("Redo"), Value(4)}, recordInto(failed));
  roundTrip();
  EXPECT_EQ(failed.calls, 1);
  EXPECT_EQ(failed.error, (QXError{"Buttons", 7, "Busy"}));
}

TEST_F(RPCServiceTest, ErrorCodesOfEachFailure) {
  Outcome unknownName;
  // A proxy can be made for a name nobody registered; the failure shows only when the callee looks
  // the name up and answers.
  caller->proxyForName("nobody", kButtons)->send("setTitle:forButton:completion:", {Value("a"), Value(1)},
                                                 recordInto(unknownName));
  roundTrip();
  EXPECT_EQ(unknownName.error, rpc_error(QXRPCErrorNoRegisteredObject, "nobody"));
  EXPECT_EQ(unknownName.error->description, "Attempted to message registered name nobody but was nil");

  Outcome unknownSelector;
  // Both protocols list "reset" but the target has no such entry, so the callee answers with error
  // 3. Without a completion to receive it, the error can be seen only in the log.
  proxy->send("reset", {}, recordInto(unknownSelector));  // no completion: nothing to answer into
  roundTrip();
  EXPECT_EQ(unknownSelector.calls, 0);
  EXPECT_TRUE(logged("RPC MESSAGE ERROR: {\"code\":3,\"domain\":\"RPC\",\"userInfo\":{\"NSLocalizedDescription\":"
                     "\"Does not recognize selector reset\"}}"));

  // Three elements, one short of the four a call needs before its arguments. The answer is there
  // without a drain, so this refusal does not wait for the main queue, and it carries "-" in place
  // of a call id.
  calleeLink.receive(kQXRPCCallMessage, R"(["id","buttons","reset"])");
  const auto invalid = calleeLink.takeSent();
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_EQ(invalid[0].json(), call_json(R"({"uuid":"-","error":{"domain":"RPC","code":1,"userInfo":)"
                                         R"({"NSLocalizedDescription":"Invalid message, not enough element"}}})"));
  callerLink.receive(invalid[0].type, invalid[0].payload);
  EXPECT_TRUE(logged("RPC: Expected a completion block but found none for uuid -"));

  Outcome first, second;
  proxy->send("setTitle:forButton:completion:", {Value("a"), Value(1)}, recordInto(first));
  proxy->send("setTitle:forButton:completion:", {Value("b"), Value(2)}, recordInto(second));
  // Neither call was delivered, so both are still pending and each completion gets the
  // disconnection error.
  callerLink.disconnect();
  EXPECT_EQ(first.error, rpc_error(QXRPCErrorDisconnected));
  EXPECT_EQ(second.error, rpc_error(QXRPCErrorDisconnected));

  // Empties the link of the two calls recorded while connected, so that the later check for an
  // empty link speaks of the offline call alone.
  callerLink.takeSent();
  Outcome offline;
  proxy->send("setTitle:forButton:completion:", {Value("c"), Value(3)}, recordInto(offline));
  EXPECT_EQ(offline.error, rpc_error(QXRPCErrorNoConnection));
  EXPECT_EQ(offline.error->description, "No connection");
  EXPECT_TRUE(callerLink.takeSent().empty());
  EXPECT_TRUE(logged("Unable to send RPC message, not connected"));
}

TEST_F(RPCServiceTest, AMethodOutsideTheReceiversProtocolIsDroppedUnanswered) {
  Outcome outcome;
  // Differs from the "reset" case: here the target has the method but the callee's protocol does
  // not, so there is no error answer and the completion is not called.
  proxy->send("secret:", {Value("x")}, recordInto(outcome));
  roundTrip();
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(calleeLink.takeSent().empty());
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_TRUE(logged("Message protocol does NOT include secret:"));
}

TEST_F(RPCServiceTest, HostileCallsAreRefusedWithCodeThreeAndNeverRun) {
  // Each row breaks one rule of the registered method: a type string for a single argument, a
  // number where text belongs, an argument too few, an argument too many, and a type string that
  // is not text.
  const char* calls[] = {
      R"(["h1","buttons","setTitle:forButton:completion:","v@:@","Undo",3])",
      R"(["h2","buttons","setTitle:forButton:completion:","v@:@@@?",5,3])",
      R"(["h3","buttons","setTitle:forButton:completion:","v@:@@@?","Undo"])",
      R"(["h4","buttons","setTitle:forButton:completion:","v@:@@@?","Undo",3,4])",
      R"(["h5","buttons","setTitle:forButton:completion:",7,"Undo",3])",
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    calleeLink.receive(kQXRPCCallMessage, call);
    // Drained even though a refusal is expected, so that a call accepted by mistake would run and
    // show up in the received list.
    queue->drain();
    const auto sent = calleeLink.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, kQXRPCErrorMessage);
    EXPECT_EQ(QXRPCService::unpackError(sent[0].json()->as_object()->find("error")->second),
              rpc_error(QXRPCErrorUnrecognizedSelector, "setTitle:forButton:completion:"));
  }
  EXPECT_TRUE(received.empty());
}

TEST_F(RPCServiceTest, ArgumentsOutsideTheMethodsKindsThrowBeforeSending) {
  // In turn: a number where text is due, one argument instead of two, and null where a number is
  // due.
  const std::vector<std::vector<Value>> rows = {{Value(1), Value(1)}, {Value("a")}, {Value("a"), Value(nullptr)}};
  for (const auto& arguments : rows) {
    try {
      proxy->send("setTitle:forButton:completion:", arguments, {});
      ADD_FAILURE() << "no exception";
    } catch (const platform::foundation::NamedException& exception) {
      EXPECT_EQ(exception.name(), "InvalidTypeException");
      EXPECT_EQ(exception.reason(), "Only plist object types are allowed!");
    }
  }
  EXPECT_TRUE(callerLink.takeSent().empty());
  // This one fails on the selector, not on the arguments; only the exception type is checked.
  EXPECT_THROW(proxy->send("unknown:", {Value("a")}), platform::foundation::NamedException);
}

}  // namespace
}  // namespace app::rpc
