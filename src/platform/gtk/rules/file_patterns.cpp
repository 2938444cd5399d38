/*
 * Turns a file extension into a glob pattern that matches it in either letter case, by giving each
 * ASCII letter a bracket pair of its two cases.
 */
#include "platform/gtk/rules/file_patterns.h"

#include <cctype>

namespace purrlo::platform {

std::string case_insensitive_pattern(std::string_view extension) {
  // Leading dots go first, so ".png" and "png" both give "*.[pP][nN][gG]".
  while (extension.starts_with('.'))
    extension.remove_prefix(1);
  std::string pattern = "*.";
  for (char c : extension) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

}  // namespace purrlo::platform
