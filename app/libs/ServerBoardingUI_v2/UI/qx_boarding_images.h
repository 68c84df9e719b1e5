// The onboarding's named pictures, compiled into the program.
#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QLabel>

#include <optional>
#include <string>

namespace app::server_boarding {

// A picture compiled into the program under its name (":/ServerBoardingUI_v2/<name>.png"); none
// when there is no such picture.
std::optional<QImage> boardingImageNamed(const std::string& name);
// The name an image view's picture was given: its "imageName" property.
std::string imageNameOf(const QLabel& view);
// Shows the named picture in `view` and remembers its name.
void setImageNamed(QLabel& view, const std::string& name);

}  // namespace app::server_boarding
