#pragma once

#include <string>
#include <string_view>

namespace purrlo::platform {

// "jpg" -> "*.[jJ][pP][gG]": GTK 3's file patterns are case-sensitive, but photos often end in
// ".JPG". Glob characters in the extension match only themselves.
std::string case_insensitive_pattern(std::string_view extension);

}  // namespace purrlo::platform
