// QXQRCodeServerWindowController: the small window of the manual-connection action: the pairing QR
// code and its text on white, at level 27 (above the region's overlay), recomputed from a fresh
// provider each time the window becomes active; "No Connection?" while the host has no payload.
// Main thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

#include "app/libs/QRCode/ServerUI/qx_qrcode_provider.h"

namespace app::qrcode {

class QXQRCodeServerWindowController {
 public:
  static constexpr int kWindowLevel = 27;
  using MakeProvider = std::function<std::unique_ptr<QXQRCodeProvider>()>;

  // None: a new QXQRCodeImageRep over the shared host.
  explicit QXQRCodeServerWindowController(MakeProvider makeProvider = {});
  ~QXQRCodeServerWindowController();
  QXQRCodeServerWindowController(const QXQRCodeServerWindowController&) = delete;
  QXQRCodeServerWindowController& operator=(const QXQRCodeServerWindowController&) = delete;

  // Centres the window, puts it at its level and shows it in front.
  void showWindow();
  void update();

  QWidget* window() const { return window_; }
  QLabel* qrcodeImageView() const { return qrcodeImageView_; }
  QLabel* payloadField() const { return payloadField_; }

 private:
  MakeProvider makeProvider_;
  QPointer<QWidget> window_;
  QPointer<QLabel> qrcodeImageView_;
  QPointer<QLabel> payloadField_;
  std::unique_ptr<QObject> keyWatcher_;
};

// The application's one QR window, made on first use and shown; what the manual-connection action
// calls once the host is known to be unconnected and Wi-Fi on.
QXQRCodeServerWindowController& QXShowQRCodeServerWindow();
// Closes the window when it was made and forgets it (the tablet connected).
void QXCloseQRCodeServerWindow();
// Whether the application's QR window is on screen.
bool QXQRCodeServerWindowIsShown();

}  // namespace app::qrcode
