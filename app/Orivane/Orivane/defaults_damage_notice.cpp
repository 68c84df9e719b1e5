/*
 * Turns a damage report from the standard user defaults into one informational alert. The report
 * is taken first, and without one nothing is shown; otherwise the composed texts, which name the
 * damaged file, the reason and the kept copy, fill the alert.
 */
#include "app/Orivane/Orivane/defaults_damage_notice.h"

#include "app/Orivane/Orivane/qx_alert.h"

namespace app::orivane {

AlertTexts defaultsDamageTexts(const platform::foundation::UserDefaultsDamage& damage) {
  return {"Your settings could not be read",
          "The settings file " + damage.file.string() + " was damaged (" + damage.reason +
              "), so Tessaron Drennor started with its default settings, and keeps what you change from now on. "
              "The damaged file was kept as " + damage.keptAt.string() + ".",
          {"OK"}};
}

void noticeDamagedDefaults() {
  const auto damage = platform::foundation::takeStandardUserDefaultsDamage();
  if (!damage) return;
  const AlertTexts texts = defaultsDamageTexts(*damage);
  auto alert = QXAlert::create();
  alert->messageText = texts.message;
  alert->informativeText = texts.informative;
  alert->alertStyle = QXAlert::Style::Informational;
  // The button only dismisses the notice: the completion block ignores which answer came.
  for (const auto& button : texts.buttons) alert->addButtonWithTitle(button);
  // The alert keeps itself until it is answered or closes by itself.
  alert->runOverOrivaneWithCompletionBlock([alert](std::int64_t) {});
}

}  // namespace app::orivane
