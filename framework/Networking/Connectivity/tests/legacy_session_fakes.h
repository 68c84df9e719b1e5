// Recording delegates and a recording session for the earlier connection model's tests: each
// delegate call is kept as one short text ("stateDidChange 4", "interfaceDidConnect"), in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Networking/Connectivity/qx_interface_delegate.h"
#include "framework/Networking/Connectivity/qx_session.h"

namespace legacy_session_fakes {

using framework::networking::connectivity::QXInterfaceDelegate;
using framework::networking::connectivity::QXRemoteHost;
using framework::networking::connectivity::QXSession;
using framework::networking::connectivity::QXSessionDelegate;
using platform::foundation::QXError;

// A base of the two recording delegates and a member of the recording session, so tests read all
// three in the same way.
class CallLog {
 public:
  void record(std::string call);
  std::vector<std::string> calls() const;
  // Compares the whole text, arguments and role included: a recorded "didConnect #2" does not
  // count as "didConnect".
  std::size_t count(const std::string& call) const;
  // Lets a test look only at the calls made after a certain point.
  void clear();

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

// Every session delegate call recorded, with the session's role after it when it is not 0.
class RecordingSessionDelegate : public QXSessionDelegate, public CallLog {
 public:
  // The recorded names leave out the "session" prefix, and errors and hosts are cut down to their
  // description and name.
  void sessionWillResolve(const Session& s) override { note("willResolve", s); }
  void sessionDidResolve(const Session& s) override { note("didResolve", s); }
  void sessionDidFailToResolve(const Session& s, const QXError& e) override { note("didFailToResolve " + e.description, s); }
  void sessionWillConnect(const Session& s) override { note("willConnect", s); }
  void sessionDidConnect(const Session& s) override { note("didConnect", s); }
  void sessionDidFailToConnect(const Session& s, const QXError& e) override { note("didFailToConnect " + e.description, s); }
  void sessionWillValidateRemoteHost(const Session& s) override { note("willValidateRemoteHost", s); }
  void sessionDidValidateRemoteHost(const Session& s, const QXRemoteHost& h) override {
    note("didValidateRemoteHost " + h.name, s);
  }
  void sessionDidFailToValidateRemoteHost(const Session& s, const QXRemoteHost& h, const QXError& e) override {
    note("didFailToValidateRemoteHost " + h.name + " " + e.description, s);
  }
  // The completion is left unnamed and never called, so this delegate records the pairing request
  // without answering it.
  void sessionPairToRemoteHost(const Session& s, const QXRemoteHost& h, PairingCompletion) override {
    note("pairToRemoteHost " + h.name, s);
  }
  void sessionRemoteHostDeniedPairing(const Session& s, const QXRemoteHost& h) override {
    note("remoteHostDeniedPairing " + h.name, s);
  }
  void sessionWillPair(const Session& s) override { note("willPair", s); }
  void sessionDidPair(const Session& s) override { note("didPair", s); }
  void sessionDidFailToPair(const Session& s, const QXError& e) override { note("didFailToPair " + e.description, s); }
  void sessionWillSetup(const Session& s) override { note("willSetup", s); }
  void sessionDidSetup(const Session& s) override { note("didSetup", s); }
  void sessionDidFailToSetup(const Session& s, const QXError& e) override { note("didFailToSetup " + e.description, s); }
  void sessionWasCancelled(const Session& s) override { note("wasCancelled", s); }
  // Takes no session, so it is recorded directly, under its full name and without a role.
  void serverSessionDidDisconnect() override { record("serverSessionDidDisconnect"); }
  void sessionDidSucceed(const Session& s) override { note("didSucceed", s); }
  void sessionDidStart(const Session& s) override { note("didStart", s); }
  void sessionStateDidChange(const Session& s, std::int64_t state) override {
    note("stateDidChange " + std::to_string(state), s);
  }

 private:
  void note(const std::string& call, const Session& s) {
    // A null session or role 0 leaves the text as it is; with role 2, "willPair" becomes "willPair
    // #2".
    record(s && s->role() != 0 ? call + " #" + std::to_string(s->role()) : call);
  }
};

// Every interface delegate call recorded; pairing requests are answered with `approve`.
class RecordingInterfaceDelegate : public QXInterfaceDelegate, public CallLog {
 public:
  // Read when a pairing request arrives, so set it before that. It is a plain bool without a lock.
  bool approve = true;
  // The interface pointer is ignored here and in the calls below, so one delegate serving two
  // interfaces cannot tell their calls apart.
  void interfaceConnectionStateDidChange(const void*, std::int64_t state) override {
    record("connectionStateDidChange " + std::to_string(state));
  }
  void interfaceDidValidateRemoteHost(const void*, const QXRemoteHost& h) override { record("didValidateRemoteHost " + h.name); }
  void interfaceDidFailToValidateRemoteHost(const void*, const QXRemoteHost& h, const QXError& e) override {
    record("didFailToValidateRemoteHost " + h.name + " " + e.description);
  }
  void interfacePairToRemoteHost(const void*, const QXRemoteHost& h, PairingCompletion completion) override {
    // Recorded before the completion runs, because the answer is given inside this call and may
    // lead to further calls, which then follow it in the log.
    record("pairToRemoteHost " + h.name);
    completion(approve);
  }
  void interfaceRemoteHostDeniedPairing(const void*, const QXRemoteHost& h) override { record("remoteHostDeniedPairing " + h.name); }
  void interfaceRemoteHostCancelledPairing(const void*, const QXRemoteHost& h) override {
    record("remoteHostCancelledPairing " + h.name);
  }
  // These three keep the "interface" prefix in their text, while the calls above drop it, so
  // expected texts must match each form.
  void interfaceDidConnect(const void*) override { record("interfaceDidConnect"); }
  void interfaceDidDisconnect(const void*) override { record("interfaceDidDisconnect"); }
  void interfaceDidStart(const void*) override { record("interfaceDidStart"); }
};

// A session whose transport hooks are recorded.
class RecordingSession : public QXSession {
 public:
  using QXSession::QXSession;
  // Both hooks only record and do not call the base class, so none of its own handling of them
  // runs.
  void closeSockets() override { hooks.record("closeSockets"); }
  void superSocketWillStart() override { hooks.record("superSocketWillStart"); }
  // A member of its own, so hook calls stay apart from what a delegate records; a test comparing
  // the order between the two has to look elsewhere.
  CallLog hooks;
};

}  // namespace legacy_session_fakes
