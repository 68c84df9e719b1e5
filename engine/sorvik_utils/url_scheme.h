// The scheme rules of URLs that come from outside (downloaded documents, stored records): what the
// scheme is and whether the text is a web address with a host. Plain text rules, no network.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace sorvik_utils::url {

// The scheme in lower case ("https"), or empty when the text starts with none: a letter, then
// letters, digits, "+", "-" or ".", then ":".
std::string scheme_of(std::string_view text);

// Whether the text holds a blank or a control character, which no URL does.
bool has_blank_or_control(std::string_view text);

// Whether the text is "<scheme>://<host>…" with one of `schemes` and no blank or control character.
bool is_web_url(std::string_view text, std::initializer_list<std::string_view> schemes = {"http", "https"});

}  // namespace sorvik_utils::url
