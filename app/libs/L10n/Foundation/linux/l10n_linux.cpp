/*
 * Puts localised text on Qt objects that carry a key in a property. Setting a key stores it and
 * then sorts the object into a role, which decides where its text is read and written. The text
 * already there is the default: it is compared with the English table and stays when the lookup
 * finds nothing. Containers also get a check of their content, queued for the event loop so that
 * it sees the finished tree. Localising a tree applies the stored keys again, object by object.
 */
#include "app/libs/L10n/Foundation/linux/l10n_linux.h"

#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabWidget>

#include <fmt/format.h>

#include <optional>
#include <set>

#include "app/libs/L10n/Foundation/l10n_module.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"

namespace app::libs::l10n {
namespace {

// The classes of the table, most specific first; a subclass takes its nearest listed ancestor's row.
enum class Role { Object, Application, PlainView, View, TextField, Button, Window, Menu, MenuItem, TabView, TabItem, Box };

std::string utf8(const QString& text) { return text.toStdString(); }

std::string class_name(const QObject* object) { return object->metaObject()->className(); }

void log(QXLogLevel level, int line, std::string_view message) {
  // Asks for the shared module on each call, so the lines follow a module installed later with
  // replaceShared.
  L10nModule::shared().log(level, __FILE_NAME__, line, message);
}

// The tab widget whose page `widget` is, with the page's index.
std::optional<std::pair<QTabWidget*, int>> tab_of_page(QWidget* widget) {
  // A QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
  // grandparent. A stacked widget used elsewhere fails the second cast.
  auto* stack = qobject_cast<QStackedWidget*>(widget->parentWidget());
  auto* tabs = stack != nullptr ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
  if (tabs == nullptr) return std::nullopt;
  const int index = tabs->indexOf(widget);
  if (index < 0) return std::nullopt;
  return std::pair{tabs, index};
}

// The order of the tests matters. Menus, buttons and labels are widgets too and would end as View
// or Window if the widget branch came first. A tab page is often a bare QWidget, so it is
// recognised before PlainView. The metaobject comparison is exact: a QWidget subclass with no row
// of its own becomes View.
Role role_of(QObject* object) {
  if (qobject_cast<QMenu*>(object) != nullptr) return Role::Menu;
  if (qobject_cast<QAction*>(object) != nullptr) return Role::MenuItem;
  if (qobject_cast<QAbstractButton*>(object) != nullptr) return Role::Button;
  if (qobject_cast<QLabel*>(object) != nullptr || qobject_cast<QLineEdit*>(object) != nullptr) return Role::TextField;
  if (qobject_cast<QTabWidget*>(object) != nullptr) return Role::TabView;
  if (qobject_cast<QGroupBox*>(object) != nullptr) return Role::Box;
  if (auto* widget = qobject_cast<QWidget*>(object)) {
    if (tab_of_page(widget)) return Role::TabItem;
    if (widget->isWindow()) return Role::Window;
    return widget->metaObject() == &QWidget::staticMetaObject ? Role::PlainView : Role::View;
  }
  if (qobject_cast<QApplication*>(object) != nullptr) return Role::Application;
  return Role::Object;
}

// A tab page is not listed because its tab widget checks it in verify_tabs.
bool is_container(Role role) {
  return role == Role::Application || role == Role::PlainView || role == Role::Window || role == Role::Menu ||
         role == Role::TabView || role == Role::Box;
}

// The casts are unchecked because the role must come from role_of for the same object, which also
// means the tab lookup below has a value. No result has two meanings: tab widgets and boxes have
// no text handled here and return quietly, while the roles at the end log an Error.
std::optional<QString> default_string(QObject* object, Role role, const QString& key) {
  switch (role) {
    case Role::TextField:
      if (auto* label = qobject_cast<QLabel*>(object)) return label->text();
      return qobject_cast<QLineEdit*>(object)->text();
    case Role::Button: return qobject_cast<QAbstractButton*>(object)->text();
    case Role::Window: return qobject_cast<QWidget*>(object)->windowTitle();
    case Role::Menu: return qobject_cast<QMenu*>(object)->title();
    case Role::MenuItem: return qobject_cast<QAction*>(object)->text();
    case Role::TabItem: {
      const auto tab = tab_of_page(qobject_cast<QWidget*>(object));
      return tab->first->tabText(tab->second);
    }
    case Role::TabView:
    case Role::Box: return std::nullopt;
    case Role::Object:
    case Role::Application:
    case Role::PlainView:
    case Role::View: break;
  }
  log(QXLogLevel::Error, __LINE__, fmt::format("L10n required for {} ({})", class_name(object), utf8(key)));
  return std::nullopt;
}

// The writing half of default_string, with the same roles. localize() gets here after
// default_string gave a text, so the Error at the end would mean that a role was added there and
// not here.
void set_localized_string(QObject* object, Role role, const QString& text) {
  switch (role) {
    case Role::TextField:
      if (auto* label = qobject_cast<QLabel*>(object)) {
        label->setText(text);
      } else {
        qobject_cast<QLineEdit*>(object)->setText(text);
      }
      return;
    case Role::Button: qobject_cast<QAbstractButton*>(object)->setText(text); return;
    case Role::Window: qobject_cast<QWidget*>(object)->setWindowTitle(text); return;
    case Role::Menu: qobject_cast<QMenu*>(object)->setTitle(text); return;
    case Role::MenuItem: qobject_cast<QAction*>(object)->setText(text); return;
    case Role::TabItem: {
      const auto tab = tab_of_page(qobject_cast<QWidget*>(object));
      tab->first->setTabText(tab->second, text);
      return;
    }
    default: break;
  }
  log(QXLogLevel::Error, __LINE__,
      fmt::format("Unknown how to set LocalizedString for {} given '{}'", class_name(object), utf8(text)));
}

// The subview walk: it descends only through plain widgets; other classes are passed without a report.
void verify_view(QWidget* view) {
  for (QObject* child : view->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget != nullptr && widget->metaObject() == &QWidget::staticMetaObject) verify_view(widget);
  }
}

// Declared early because verify_menu and verify_container call each other, once for each level of
// submenu.
void verify_container(QObject* object, Role role);

void verify_menu(QMenu* menu) {
  for (QAction* action : menu->actions()) {
    if (QMenu* submenu = action->menu()) verify_container(submenu, Role::Menu);
  }
}

void verify_tabs(QTabWidget* tabs) {
  for (int i = 0; i < tabs->count(); ++i) {
    QWidget* page = tabs->widget(i);
    // The property has three states. A string is a key, a valid value of another type excludes the
    // page, and an unset one is reported if the tab shows text. A page titled "General" without
    // the property is logged, one with an empty title is not.
    const QVariant value = page->property(kL10nPropertyName);
    const bool has_key = value.metaType().id() == QMetaType::QString;
    if (value.isValid() && !has_key) continue;  // a number marks a page the checks skip
    if (!has_key && !tabs->tabText(i).isEmpty()) {
      log(QXLogLevel::Info, __LINE__,
          fmt::format("Missing `l10n` for\n|\n{}: '{}'\n|\n", class_name(page), QXL10nEscapeForStringsFile(utf8(tabs->tabText(i)))));
    }
    verify_view(page);
  }
}

void verify_container(QObject* object, Role role) {
  switch (role) {
    case Role::Window: {
      auto* window = qobject_cast<QWidget*>(object);
      auto* main = qobject_cast<QMainWindow*>(window);
      // The content of a main window is its central widget, which may be null and then leaves
      // nothing to walk. Other windows are walked from the window itself.
      if (QWidget* content = main != nullptr ? main->centralWidget() : window) verify_view(content);
      return;
    }
    case Role::PlainView:
    case Role::Box: verify_view(qobject_cast<QWidget*>(object)); return;
    case Role::Menu: verify_menu(qobject_cast<QMenu*>(object)); return;
    case Role::TabView: verify_tabs(qobject_cast<QTabWidget*>(object)); return;
    default: break;
  }
  log(QXLogLevel::Error, __LINE__, fmt::format("Needs implementation for {}", class_name(object)));
}

std::string description(const QObject* object) {
  return fmt::format("<{}: {}>", class_name(object), utf8(object->objectName()));
}

// Returns true when a text was written. It is false for a plain view, for a role without a default
// text and for a key without a translation.
bool localize(QObject* object, const QString& key) {
  auto& module = L10nModule::shared();
  const bool english = module.englishInterface();
  const Role role = role_of(object);
  if (is_container(role)) {
    // After the .ui file has finished loading; dropped with the object.
    QTimer::singleShot(0, object, [object, role] { verify_container(object, role); });
  }
  // A key on a plain view just starts the check queued above. Leaving here avoids the Error that
  // default_string logs for this role.
  if (role == Role::PlainView) return false;
  const auto original = default_string(object, role, key);
  if (!original) return false;
  const std::string key_text = utf8(key);
  bool used_edition = false;
  const auto text = QXLocalizedStringLookup(key_text, &used_edition);
  const std::string original_text = utf8(*original);
  // An English interface without a custom bundle should show the same words in the form and in the
  // table, so a difference is logged. Edition entries are exempt because they replace the plain
  // text on purpose. The table still wins: a form with "OK" and a table with "Ok" logs both and
  // shows "Ok".
  if (english && module.customBundle() == nullptr && text) {
    if (original_text != *text && !used_edition) {
      log(QXLogLevel::Info, __LINE__,
          fmt::format("String in IB is different that the English .strings file for {} ({})\n|\nIB : \"{}\"\nLoc: \"{}\"\n|",
                      key_text, description(object), QXL10nEscapeForStringsFile(original_text),
                      QXL10nEscapeForStringsFile(*text)));
    }
  } else if (!text) {
    // The key is reported with the form's own text, and that text stays on the object.
    QXL10nReportMissing(key_text, original_text, class_name(object), nullptr, 0);
    return false;
  }
  QXL10nPolishCheck(key_text, *text);
  set_localized_string(object, role, QString::fromStdString(*text));
  return true;
}

void collect(QObject* object, std::vector<QObject*>& out, std::set<QObject*>& seen) {
  // An object can be reached twice, as a submenu is both through its parent and through its
  // action. The set keeps it from being listed and localised again, and it also ends the recursion
  // if menus refer to each other.
  if (!seen.insert(object).second) return;
  out.push_back(object);
  for (QObject* child : object->children()) collect(child, out, seen);
  if (auto* menu = qobject_cast<QMenu*>(object)) {
    for (QAction* action : menu->actions()) {
      // A submenu need not be a child of the menu that shows it, so the children alone could leave
      // it out.
      if (QMenu* submenu = action->menu()) collect(submenu, out, seen);
    }
  }
}

}  // namespace

bool QXL10nValidateKey(const QString& key) {
  // Going through UCS-4 judges a character outside the basic plane as a whole, not as two
  // surrogates. Letters of any script pass: "mainView/dogField" is valid, "main_view" is not. An
  // empty key passes because the loop has nothing to refuse.
  for (const char32_t c : key.toUcs4()) {
    if (c != U'/' && !QChar::isLetterOrNumber(c)) return false;
  }
  return true;
}

void QXL10nSetKey(QObject* object, const QVariant& value) {
  if (object == nullptr) return;
  // A value that is not a string is stored and nothing is localised. Such a value lets a page opt
  // out of the tab check, and an invalid QVariant removes the property.
  if (value.metaType().id() != QMetaType::QString) {
    object->setProperty(kL10nPropertyName, value);
    return;
  }
  const QString key = value.toString();
  if (!QXL10nValidateKey(key)) {
    log(QXLogLevel::Error, __LINE__, fmt::format("L10n: Only alphanumeric name allowed, given: {}", utf8(key)));
    log(QXLogLevel::Error, __LINE__, "Use camel syntax and / to mark hirarchy");
    log(QXLogLevel::Error, __LINE__, "for example 'mainView/dogField'");
    // Removing the property keeps a later QXL10nLocalizeTree from finding the bad key and logging
    // it again.
    object->setProperty(kL10nPropertyName, QVariant());
    return;
  }
  // Stored before the lookup and kept whatever its result, so the tab check counts a page as
  // having a key even when no translation was found.
  object->setProperty(kL10nPropertyName, key);
  localize(object, key);
}

void QXL10nLocalizeTree(QObject* root) {
  if (root == nullptr) return;
  std::vector<QObject*> objects;
  std::set<QObject*> seen;
  // The objects are gathered before any is changed, so the walk does not run over child lists
  // while texts are being set. The list holds plain pointers, so no object in it may be deleted
  // until the loop ends.
  collect(root, objects, seen);
  for (QObject* object : objects) {
    const QVariant value = object->property(kL10nPropertyName);
    if (value.isValid()) QXL10nSetKey(object, value);
  }
}

}  // namespace app::libs::l10n
