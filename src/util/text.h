#pragma once

#include <string>
#include <string_view>

namespace purrlo::util {

// The text without leading and trailing white space, Unicode's White_Space characters included
// (the ideographic space U+3000 is common in Chinese input). Invalid UTF-8 is left as it is.
std::string_view trim_whitespace(std::string_view text);

// Empty, or white space only.
inline bool is_blank(std::string_view text) {
  return trim_whitespace(text).empty();
}

// ASCII letters in lower case; other bytes unchanged.
std::string to_lower_ascii(std::string_view text);

}  // namespace purrlo::util
