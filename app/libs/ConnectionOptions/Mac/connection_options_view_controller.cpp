#include "app/libs/ConnectionOptions/Mac/connection_options_view_controller.h"

namespace app::connection_options {

using ConnectionOptions::Quality;
using Style = ConnectionOptionsViewController::Style;

ConnectionOptionsViewController::Ptr ConnectionOptionsViewController::defaultDarkStyle(ConnectionOptionsEnvironment environment) {
  return std::make_shared<ConnectionOptionsViewController>(Style::dark(), Quality::none, std::move(environment));
}
ConnectionOptionsViewController::Ptr ConnectionOptionsViewController::defaultLightStyle(ConnectionOptionsEnvironment environment) {
  return std::make_shared<ConnectionOptionsViewController>(Style::light(), Quality::none, std::move(environment));
}
ConnectionOptionsViewController::Ptr ConnectionOptionsViewController::defaultLightToolbarStyle(
    ConnectionOptionsEnvironment environment) {
  return std::make_shared<ConnectionOptionsViewController>(Style::lightToolbar(), Quality::high, std::move(environment));
}
ConnectionOptionsViewController::Ptr ConnectionOptionsViewController::initWithQualityHidden(
    bool qualityHidden, ConnectionOptionsEnvironment environment) {
  return std::make_shared<ConnectionOptionsViewController>(Style::dark(), qualityHidden ? Quality::none : Quality::high,
                                                           std::move(environment));
}
ConnectionOptionsViewController::Ptr ConnectionOptionsViewController::darkStyleInContainerView(
    QWidget*, EdgeInsets, ConnectionOptionsEnvironment environment) {
  return defaultDarkStyle(std::move(environment));
}

ConnectionOptionsViewController::ConnectionOptionsViewController(Style style, Quality quality,
                                                                 ConnectionOptionsEnvironment environment)
    : style_(std::move(style)), environment_(std::move(environment)), log_(environment_.logSink), quality_(quality) {}

ConnectionOptionsViewController::~ConnectionOptionsViewController() = default;

QWidget* ConnectionOptionsViewController::view() {
  if (!view_) view_ = new QWidget;
  return view_;
}

double ConnectionOptionsViewController::qualityIndicatorOpacity() const { return 1; }
NativeColor ConnectionOptionsViewController::qualityIndicatorColor() const { return qualityColor(quality_); }
void ConnectionOptionsViewController::updateInterface() {}
void ConnectionOptionsViewController::updateQualityFromStateSync() {}
void ConnectionOptionsViewController::showOptionsButtonHandler(QAbstractButton*) {}
void ConnectionOptionsViewController::systemDidChangeKeypath(runtime_system::QXCoreStateSystem&, const std::string&) {}
void ConnectionOptionsViewController::buttonHighlightDidChange() {}
void ConnectionOptionsViewController::preferredWirelessDidChange(ConnectionOptions::PreferredWireless) {}
void ConnectionOptionsViewController::environmentDidChange(ConnectionOptions::Environment) {}
void ConnectionOptionsViewController::popoverDidClose(bool, bool) {}

}  // namespace app::connection_options
