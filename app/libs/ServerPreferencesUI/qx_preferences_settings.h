// The preferences window's own settings as Qt properties, each with a change signal that fires
// only when the value really changes. Nine of them are bound two-way to the state tree; the last
// one only serves the window's controls. Main thread.
#pragma once

#include <QtCore/QObject>

namespace app::server_preferences_ui {

// Each setter compares, stores and then emits, so a slot that reads the property back already sees
// the new value. The comparison also ends the two-way loop: a control writes the setting, the
// signal refreshes the control, and an equal value coming back stops there. The signals carry no
// argument, so listeners must call the getter. The property names also appear as controller keys
// in the window controller's binding table, so a rename has to be made in both places.
class QXPreferencesSettings final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool serverConnectivityNetEnabled READ serverConnectivityNetEnabled WRITE setServerConnectivityNetEnabled
                 NOTIFY serverConnectivityNetEnabledChanged)
  Q_PROPERTY(bool serverConnectivityWireEnabled READ serverConnectivityWireEnabled WRITE setServerConnectivityWireEnabled
                 NOTIFY serverConnectivityWireEnabledChanged)
  Q_PROPERTY(bool showManualWiFi READ showManualWiFi WRITE setShowManualWiFi
                 NOTIFY showManualWiFiChanged)
  Q_PROPERTY(bool serverConnectivityOfficeMode READ serverConnectivityOfficeMode WRITE setServerConnectivityOfficeMode
                 NOTIFY serverConnectivityOfficeModeChanged)
  Q_PROPERTY(uint rateControlMode READ rateControlMode WRITE setRateControlMode
                 NOTIFY rateControlModeChanged)
  Q_PROPERTY(uint manualRateControlMeteredThroughput READ manualRateControlMeteredThroughput WRITE setManualRateControlMeteredThroughput
                 NOTIFY manualRateControlMeteredThroughputChanged)
  Q_PROPERTY(uchar debugOverlayFlags READ debugOverlayFlags WRITE setDebugOverlayFlags
                 NOTIFY debugOverlayFlagsChanged)
  Q_PROPERTY(uint preferredCodecMode READ preferredCodecMode WRITE setPreferredCodecMode
                 NOTIFY preferredCodecModeChanged)
  Q_PROPERTY(bool telepromptMode READ telepromptMode WRITE setTelepromptMode
                 NOTIFY telepromptModeChanged)
  Q_PROPERTY(bool manualRateControlSliderEnabled READ manualRateControlSliderEnabled WRITE setManualRateControlSliderEnabled
                 NOTIFY manualRateControlSliderEnabledChanged)

 public:
  explicit QXPreferencesSettings(QObject* parent = nullptr) : QObject(parent) {}

  bool serverConnectivityNetEnabled() const { return serverConnectivityNetEnabled_; }
  void setServerConnectivityNetEnabled(bool value) {
    // Writing false to a fresh object is silent, because the field already holds false. A listener
    // that needs the starting state must read it itself.
    if (value == serverConnectivityNetEnabled_) return;
    serverConnectivityNetEnabled_ = value;
    emit serverConnectivityNetEnabledChanged();
  }
  bool serverConnectivityWireEnabled() const { return serverConnectivityWireEnabled_; }
  void setServerConnectivityWireEnabled(bool value) {
    if (value == serverConnectivityWireEnabled_) return;
    serverConnectivityWireEnabled_ = value;
    emit serverConnectivityWireEnabledChanged();
  }
  bool showManualWiFi() const { return showManualWiFi_; }
  void setShowManualWiFi(bool value) {
    if (value == showManualWiFi_) return;
    showManualWiFi_ = value;
    emit showManualWiFiChanged();
  }
  bool serverConnectivityOfficeMode() const { return serverConnectivityOfficeMode_; }
  // One flag serves two radio buttons: the public button shows it as it is and the home button
  // shows its inverse.
  void setServerConnectivityOfficeMode(bool value) {
    if (value == serverConnectivityOfficeMode_) return;
    serverConnectivityOfficeMode_ = value;
    emit serverConnectivityOfficeModeChanged();
  }
  uint rateControlMode() const { return rateControlMode_; }
  // Takes any number. The window's pop-up offers 0, 1 and 3, and the manual slider is shown only
  // for 3.
  void setRateControlMode(uint value) {
    if (value == rateControlMode_) return;
    rateControlMode_ = value;
    emit rateControlModeChanged();
  }
  uint manualRateControlMeteredThroughput() const { return manualRateControlMeteredThroughput_; }
  // Counted in thousands of bytes, as the window multiplies it by 1000 for its label. Nothing is
  // clamped here, so a value beyond the slider's 125000 is kept.
  void setManualRateControlMeteredThroughput(uint value) {
    if (value == manualRateControlMeteredThroughput_) return;
    manualRateControlMeteredThroughput_ = value;
    emit manualRateControlMeteredThroughputChanged();
  }
  uchar debugOverlayFlags() const { return debugOverlayFlags_; }
  // Bit i stands for overlay segment i, so segments 0 and 2 together give 1 + 4 = 5.
  void setDebugOverlayFlags(uchar value) {
    if (value == debugOverlayFlags_) return;
    debugOverlayFlags_ = value;
    emit debugOverlayFlagsChanged();
  }
  uint preferredCodecMode() const { return preferredCodecMode_; }
  // The pop-up offers 0, 1 and 2. Another value is stored as well, but leaves the pop-up with no
  // item selected.
  void setPreferredCodecMode(uint value) {
    if (value == preferredCodecMode_) return;
    preferredCodecMode_ = value;
    emit preferredCodecModeChanged();
  }
  bool telepromptMode() const { return telepromptMode_; }
  void setTelepromptMode(bool value) {
    if (value == telepromptMode_) return;
    telepromptMode_ = value;
    emit telepromptModeChanged();
  }
  bool manualRateControlSliderEnabled() const { return manualRateControlSliderEnabled_; }
  // Decides whether the slider can be moved, not whether it is seen; its visibility follows
  // rateControlMode.
  void setManualRateControlSliderEnabled(bool value) {
    if (value == manualRateControlSliderEnabled_) return;
    manualRateControlSliderEnabled_ = value;
    emit manualRateControlSliderEnabledChanged();
  }

 signals:
  void serverConnectivityNetEnabledChanged();
  void serverConnectivityWireEnabledChanged();
  void showManualWiFiChanged();
  void serverConnectivityOfficeModeChanged();
  void rateControlModeChanged();
  void manualRateControlMeteredThroughputChanged();
  void debugOverlayFlagsChanged();
  void preferredCodecModeChanged();
  void telepromptModeChanged();
  void manualRateControlSliderEnabledChanged();

 private:
  // These starting values decide which first writes are silent, so controls have to be filled once
  // by hand after the state is bound.
  bool serverConnectivityNetEnabled_ = false;
  bool serverConnectivityWireEnabled_ = false;
  bool showManualWiFi_ = false;
  bool serverConnectivityOfficeMode_ = false;
  uint rateControlMode_ = 0;
  uint manualRateControlMeteredThroughput_ = 0;
  uchar debugOverlayFlags_ = 0;
  uint preferredCodecMode_ = 0;
  bool telepromptMode_ = false;
  // Starts as true, so the slider can be used without anyone writing this setting.
  bool manualRateControlSliderEnabled_ = true;
};

}  // namespace app::server_preferences_ui
