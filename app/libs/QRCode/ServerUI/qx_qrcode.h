// app/libs/QRCode/ServerUI: the pairing QR code the tablet scans, as the Mac side shows it: the
// module matrix drawn into a bitmap, the provider that takes the matrix and its text from the host
// together with the machine's IPv4 interfaces, and the small window that shows both outside
// onboarding. Qt 6 Widgets without moc; main thread except the bitmap functions (any thread).
//
// This header: the bitmap. A matrix is n × n bytes, row by row from the top left; a module is dark
// when bit 0 of its byte is set. Black on white, RGBA, no quiet zone beyond the rounding margins.
#pragma once

#include <QtGui/QImage>

#include <cstdint>
#include <optional>
#include <span>

#include "framework/Foundation/qx_log_sink.h"

namespace app::qrcode {

// A bitmap of side max(pixelSide, n) over a buffer the image owns; a null image for an empty
// matrix. Only the first n² bytes are drawn (n = ⌊√length⌋).
QImage QXQRCodeCreateCGImage(std::span<const std::uint8_t> matrix, int pixelSide);
// The bitmap at four times `points` pixels; none (with an Error line) when no bitmap results.
std::optional<QImage> QXQRCodeImage(std::span<const std::uint8_t> matrix, int points,
                                    const framework::foundation::QXLogWriter& log = framework::foundation::QXLogWriter{});

}  // namespace app::qrcode
