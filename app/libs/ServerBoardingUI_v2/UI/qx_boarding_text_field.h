// The panes' titles and subtitles as Designer files make them: a line-height label built with its
// parent only.
#pragma once

#include "app/libs/InterfaceHelpers/qx_views.h"

namespace app::server_boarding {

class QXBoardingTextField final : public interface_helpers::QXLineHeightTextField {
 public:
  explicit QXBoardingTextField(QWidget* parent = nullptr) : QXLineHeightTextField(QString(), parent) {}
};

}  // namespace app::server_boarding
