// The keys of a property list's root dictionary in the order they are written, repeats included.
// libplist's XML reader keeps only one entry of a repeated key, so the XML text is scanned for
// them; a binary tree keeps every entry and is walked instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <plist/plist.h>

namespace tessa_prefs::internal {

// The <key> texts directly inside the first <dict> that is not inside another element of the
// list; comments, processing instructions and the document type are skipped.
std::vector<std::string> xml_root_keys(std::string_view xml);
// Every key of `root` when it is a dictionary, in its order.
std::vector<std::string> tree_root_keys(plist_t root);

}  // namespace tessa_prefs::internal
