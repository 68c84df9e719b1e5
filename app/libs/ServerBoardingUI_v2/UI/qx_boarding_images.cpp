#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"

#include <QtGui/QPixmap>

namespace app::server_boarding {

std::optional<QImage> boardingImageNamed(const std::string& name) {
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
