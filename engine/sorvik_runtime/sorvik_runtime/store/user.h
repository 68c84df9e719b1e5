// The user node ("user"): the client user's name, company and e-mail address, published by the
// client and kept in memory for the current run. Stored without any check.
#pragma once

#include <string>

#include "sorvik_runtime/sorvik_runtime/store/node.h"

namespace sorvik_runtime::store::user {

#define SORVIK_USER_KEYS(P, N)                               \
  P(name, std::string, Temporary, Client, std::string{})     \
  P(company, std::string, Temporary, Client, std::string{})  \
  P(email, std::string, Temporary, Client, std::string{})

class User : public node::NodeBase {
  SORVIK_NODE_DECLARE(User)
  SORVIK_USER_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)
};

}  // namespace sorvik_runtime::store::user
