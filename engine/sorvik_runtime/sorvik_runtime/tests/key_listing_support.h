// The line format of the golden key listings: one line per key with its keypath, default text,
// storage, C type and publisher; fixture comments (#) and blank lines are not compared.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_runtime/sorvik_runtime/store/node.h"

namespace sorvik_runtime::store::testing {

inline std::string publisher_text(node::Publisher p) {
  switch (p) {
    case node::Publisher::Client: return "Client";
    case node::Publisher::Server: return "Server";
    case node::Publisher::None: break;
  }
  return "-";
}

template <typename Node>
void list_key(std::ostream& out, const Node& n, std::string_view relative, node::Publisher publisher) {
  auto def = n.get_raw_default(relative);
  auto storage = n.get_storage(relative);
  auto type = n.get_type(relative);
  out << n.frame().keypath(relative) << " | " << (def ? *def : def.error().debug()) << " | "
      << (storage ? (*storage == node::StorageKind::Persistent ? "persistent" : "temporary") : storage.error().debug())
      << " | " << (type ? type->to_string() : std::string("<none>")) << " | " << publisher_text(publisher) << "\n";
}

inline std::vector<std::string> meaningful_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line);
  }
  return out;
}

}  // namespace sorvik_runtime::store::testing
