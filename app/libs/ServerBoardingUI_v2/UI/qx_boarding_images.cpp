#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"

#include <QtCore/QFile>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtSvg/QSvgRenderer>

namespace app::server_boarding {

namespace {

// A drawing at its own size, on a transparent ground; none when there is no such drawing.
std::optional<QImage> drawingNamed(const std::string& name) {
  const QString path = QString::fromStdString(":/ServerBoardingUI_v2/" + name + ".svg");
  // The renderer warns of a file it cannot open; most pictures have no drawing.
  if (!QFile::exists(path)) return std::nullopt;
  QSvgRenderer renderer(path);
  if (!renderer.isValid() || renderer.defaultSize().isEmpty()) return std::nullopt;
  QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

}  // namespace

std::optional<QImage> boardingImageNamed(const std::string& name) {
  if (auto drawing = drawingNamed(name)) return drawing;
  QImage image(QString::fromStdString(":/ServerBoardingUI_v2/" + name + ".png"));
  if (image.isNull()) return std::nullopt;
  return image;
}

std::string imageNameOf(const QLabel& view) { return view.property("imageName").toString().toStdString(); }

void setImageNamed(QLabel& view, const std::string& name) {
  view.setProperty("imageName", QString::fromStdString(name));
  if (auto image = boardingImageNamed(name))
    view.setPixmap(QPixmap::fromImage(*image));
  else
    view.clear();
}

}  // namespace app::server_boarding
