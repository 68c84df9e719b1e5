// Localising widgets loaded from .ui files: an object that carries the dynamic property "l10n"
// (a key) takes its text from the tables when QXL10nLocalizeTree runs after setupUi. Containers
// (the application, windows, plain widgets, menus, tab widgets, group boxes) also check their
// contents on the next event-loop pass; the checks only report. GUI thread only.
#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>

class QObject;

namespace app::libs::l10n {

inline constexpr char kL10nPropertyName[] = "l10n";

// Whether `key` holds only letters, digits (of any script) and "/".
bool QXL10nValidateKey(const QString& key);

// The "l10n" value arriving on `object`: a valid key is kept and localises the object; an invalid
// one is dropped after three Error lines; any other value (a number) is kept and not localised.
void QXL10nSetKey(QObject* object, const QVariant& value);

// QXL10nSetKey for `root` and every object below it (children in order, and the submenus of
// menus) that carries "l10n".
void QXL10nLocalizeTree(QObject* root);

}  // namespace app::libs::l10n
