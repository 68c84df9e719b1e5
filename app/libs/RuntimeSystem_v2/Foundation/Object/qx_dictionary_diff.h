// Where two nested property-list dictionaries differ: for each key both hold, a nested
// difference where both values are dictionaries, else the text "dict1: <x> != dict2: <y>" where
// the values differ. A key only one side holds is no difference. Pure function.
#pragma once

#include <optional>

#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_plist.h"

namespace app::runtime_system {

// None when nothing differs.
std::optional<QXPlistDictionary> dictionaryByDiffing(const QXPlistDictionary& first, const QXPlistDictionary& second);

}  // namespace app::runtime_system
